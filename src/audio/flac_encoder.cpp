#include "audio/flac_encoder.h"

#include <FLAC/stream_encoder.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <functional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/flac_streaminfo.h"
#include "common/os_random.h"
#include "audio/decoded_audio.h"
#include "common/work_pool.h"

// Exported by libFLAC since 1.1 but declared only in its internal headers.
// The stream's MD5 is computed once over all samples (signalMd5 below), so
// each run's encoder is spared hashing its share again: about a tenth of the
// launch's CPU time for two five-minute stereo lanes. Must precede init.
extern "C" FLAC__bool FLAC__stream_encoder_set_do_md5(FLAC__StreamEncoder* encoder, FLAC__bool value);

namespace qm {
namespace {

// libFLAC 1.4.2 has no threads of its own, so the stream is cut into runs of
// whole blocks, each run gets an encoder of its own, and the frames are
// renumbered when they are put back together. With a fixed block size every
// frame is encoded from its own block alone, so the frames come out as one
// encoder would have written them.

// Blocks handed to libFLAC per call; keeps the sample count within its
// 32-bit parameter whatever the length of the run.
constexpr std::size_t kBlocksPerCall = 256;

// Blocks per run when the stream is long: about six seconds at 44.1 kHz, a
// megabyte of stereo 16-bit frames.
constexpr std::uint64_t kBlocksPerRun = 64;

// Runs encoding or waiting to be written at once, per stream: enough to keep
// every worker busy while the next run fills, few enough that a stream holds
// a few megabytes of samples and frames however long it is.
constexpr std::size_t kRunsInFlight = 8;

// libFLAC's preset that `flac -5` also uses: its default balance of size and speed.
constexpr unsigned kFlacCompressionLevel = 5;

// A run's frames take at most about its samples stored verbatim: each frame
// adds a header and a footer (at most about 1/32 of a 4096-frame block), and
// a few bytes more for the stream's first frame.
constexpr std::uint64_t kVerbatimSlackDivisor = 32;
constexpr std::uint64_t kVerbatimSlackBytes = 4096;


// RFC 9639 9.1.8: CRC-8, polynomial x^8 + x^2 + x + 1, initialised with 0.
constexpr std::array<std::uint8_t, 256> kCrc8Table = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) : (crc << 1);
    table[byte] = static_cast<std::uint8_t>(crc);
  }
  return table;
}();

// RFC 9639 9.3: CRC-16, polynomial x^16 + x^15 + x^2 + 1, initialised with 0.
constexpr std::array<std::uint16_t, 256> kCrc16Table = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned crc = byte << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x8005) : (crc << 1);
    table[byte] = static_cast<std::uint16_t>(crc);
  }
  return table;
}();

std::uint8_t crc8(std::span<const std::uint8_t> bytes) {
  std::uint8_t crc = 0;
  for (std::uint8_t b : bytes) crc = kCrc8Table[crc ^ b];
  return crc;
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t b : bytes)
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[(crc >> 8) ^ b]);
  return crc;
}

// The frame CRC-16 (polynomial x^16 + x^15 + x^2 + 1, no reflection, zero
// start) is linear: the CRC of a header followed by n body bytes is the
// header's CRC times x^(8n), plus the body's CRC, modulo the polynomial. A
// renumbered frame therefore gets its CRC from the old one and the two
// headers alone, without a pass over its body.
std::uint16_t multiplyModCrc16(std::uint16_t a, std::uint16_t b) {
  std::uint16_t product = 0;
  for (int bit = 15; bit >= 0; --bit) {
    product = (product & 0x8000) ? static_cast<std::uint16_t>((product << 1) ^ 0x8005)
                                 : static_cast<std::uint16_t>(product << 1);
    if ((b >> bit) & 1) product ^= a;
  }
  return product;
}

// x^exponent modulo the CRC-16 polynomial.
std::uint16_t powerOfXModCrc16(std::uint64_t exponent) {
  std::uint16_t result = 1;
  std::uint16_t square = 2;  // x
  for (; exponent != 0; exponent >>= 1) {
    if (exponent & 1) result = multiplyModCrc16(result, square);
    square = multiplyModCrc16(square, square);
  }
  return result;
}

// Length of the UTF-8-style coded number that starts with `first`, or 0.
std::size_t codedNumberLength(std::uint8_t first) {
  if ((first & 0x80) == 0) return 1;
  for (std::size_t length = 2; length <= 7; ++length) {
    // `length` leading ones followed by a zero.
    auto mask = static_cast<std::uint8_t>(0xFF00 >> (length + 1));
    auto ones = static_cast<std::uint8_t>(0xFF00 >> length);
    if ((first & mask) == ones) return length;
  }
  return 0;
}

void appendCodedNumber(std::vector<std::uint8_t>& out, std::uint64_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<std::uint8_t>(value));
    return;
  }
  // Each continuation byte carries 6 bits; the first carries 7 - length bits.
  std::size_t length = 2;
  while (length < 7 && value >= (std::uint64_t{1} << (5 * length + 1))) ++length;
  auto lead = static_cast<std::uint8_t>(0xFF00 >> length);
  out.push_back(static_cast<std::uint8_t>(lead | (value >> (6 * (length - 1)))));
  for (std::size_t i = length - 1; i-- > 0;)
    out.push_back(static_cast<std::uint8_t>(0x80 | ((value >> (6 * i)) & 0x3F)));
}

// Bytes after the coded number that the block-size and sample-rate codes
// call for (RFC 9639 9.1.6, 9.1.7).
std::size_t uncommonFieldBytes(std::uint8_t sizes_and_rate) {
  std::size_t bytes = 0;
  unsigned block_code = sizes_and_rate >> 4;
  unsigned rate_code = sizes_and_rate & 0x0F;
  if (block_code == 0b0110) bytes += 1;
  if (block_code == 0b0111) bytes += 2;
  if (rate_code == 0b1100) bytes += 1;
  if (rate_code == 0b1101 || rate_code == 0b1110) bytes += 2;
  return bytes;
}

// Appends `frame` to `out` with its frame number replaced by `number` and
// both CRCs recomputed; the header may grow or shrink with the number.
bool appendRenumbered(std::span<const std::uint8_t> frame, std::uint64_t number,
                      std::vector<std::uint8_t>& scratch, std::string& out) {
  constexpr std::size_t kFixedHeader = 4;
  if (frame.size() < kFixedHeader + 1 + 1 + 2) return false;
  std::size_t number_length = codedNumberLength(frame[kFixedHeader]);
  if (number_length == 0) return false;
  std::size_t tail = uncommonFieldBytes(frame[2]);
  std::size_t old_header = kFixedHeader + number_length + tail;
  if (frame.size() < old_header + 1 + 2) return false;

  scratch.assign(frame.begin(), frame.begin() + kFixedHeader);
  appendCodedNumber(scratch, number);
  auto tail_start = frame.begin() + static_cast<std::ptrdiff_t>(kFixedHeader + number_length);
  scratch.insert(scratch.end(), tail_start, tail_start + static_cast<std::ptrdiff_t>(tail));
  scratch.push_back(crc8(scratch));

  const std::span<const std::uint8_t> body = frame.subspan(old_header + 1, frame.size() - old_header - 1 - 2);
  const auto old_crc = static_cast<std::uint16_t>((frame[frame.size() - 2] << 8) | frame[frame.size() - 1]);
  const auto header_change = static_cast<std::uint16_t>(crc16(frame.first(old_header + 1)) ^ crc16(scratch));
  const auto crc = static_cast<std::uint16_t>(old_crc ^ multiplyModCrc16(header_change, powerOfXModCrc16(8 * body.size())));
  out.append(reinterpret_cast<const char*>(scratch.data()), scratch.size());
  out.append(reinterpret_cast<const char*>(body.data()), body.size());
  out.push_back(static_cast<char>(crc >> 8));
  out.push_back(static_cast<char>(crc & 0xFF));
  return true;
}

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};
using EncoderHandle = std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter>;


// A contiguous run of blocks and what its encoder produced.
struct EncodedRun {
  std::uint64_t first_block = 0;
  std::uint64_t frame_samples = 0;  // per channel
  UninitialisedVector<std::int32_t> samples;  // the run's, interleaved; dropped once encoded
  std::string frames;
  std::uint32_t min_frame_bytes = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t max_frame_bytes = 0;
  bool malformed = false;
  bool out_of_memory = false;  // rethrown as std::bad_alloc once libFLAC has returned
  std::string error;
  std::vector<std::uint8_t> scratch;
};

FLAC__StreamEncoderWriteStatus collectFrame(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                            size_t bytes, uint32_t samples,
                                            uint32_t current_frame, void* client_data) {
  auto& run = *static_cast<EncodedRun*>(client_data);
  // Metadata arrives with no samples; the container is assembled elsewhere.
  if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  std::size_t before = run.frames.size();
  std::span<const std::uint8_t> frame(buffer, bytes);
  // An exception must not unwind through libFLAC's C frames.
  try {
    if (run.first_block == 0) {
      run.frames.append(reinterpret_cast<const char*>(buffer), bytes);
    } else if (!appendRenumbered(frame, run.first_block + current_frame, run.scratch, run.frames)) {
      run.malformed = true;
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
  } catch (const std::bad_alloc&) {
    run.out_of_memory = true;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  auto written = static_cast<std::uint32_t>(run.frames.size() - before);
  run.min_frame_bytes = std::min(run.min_frame_bytes, written);
  run.max_frame_bytes = std::max(run.max_frame_bytes, written);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

std::string encoderMessage(const FLAC__StreamEncoder* encoder) {
  return FLAC__stream_encoder_get_resolved_state_string(encoder);
}

void encodeRun(const DecodedAudio& audio, EncodedRun& run) {
  EncoderHandle encoder(FLAC__stream_encoder_new());
  if (!encoder) {
    run.error = "flac config: " + std::string(FLAC__StreamEncoderStateString[FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR]);
    return;
  }
  FLAC__StreamEncoder* e = encoder.get();
  // Outside the streamable subset so that every depth from 8 to 24 bits and
  // every rate is accepted; level 5 makes the same choices either way.
  FLAC__stream_encoder_set_streamable_subset(e, false);
  FLAC__stream_encoder_set_channels(e, audio.channels);
  FLAC__stream_encoder_set_bits_per_sample(e, audio.bits);
  FLAC__stream_encoder_set_sample_rate(e, audio.sample_rate);
  FLAC__stream_encoder_set_compression_level(e, kFlacCompressionLevel);
  FLAC__stream_encoder_set_blocksize(e, kFlacBlockSize);
  FLAC__stream_encoder_set_do_md5(e, false);
  FLAC__StreamEncoderInitStatus status =
      FLAC__stream_encoder_init_stream(e, collectFrame, nullptr, nullptr, nullptr, &run);
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    run.error = "flac config: " + std::string(status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR
                                                  ? encoderMessage(e)
                                                  : FLAC__StreamEncoderInitStatusString[status]);
    return;
  }

  const std::int64_t high = (std::int64_t{1} << (audio.bits - 1)) - 1;
  const std::int64_t low = -high - 1;
  const std::size_t channels = audio.channels;
  const std::int32_t* next = run.samples.data();
  std::uint64_t left = run.frame_samples;
  while (left > 0) {
    auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kBlocksPerCall * kFlacBlockSize));
    std::span<const std::int32_t> piece(next, count * channels);
    // libFLAC would encode an out-of-range sample into a corrupt frame.
    if (std::any_of(piece.begin(), piece.end(), [&](std::int32_t v) { return v < low || v > high; })) {
      run.error = "flac encode: input sample must be in the range of bits=" + std::to_string(audio.bits);
      return;
    }
    if (!FLAC__stream_encoder_process_interleaved(e, next, count)) {
      if (run.out_of_memory) throw std::bad_alloc();
      run.error = run.malformed ? "flac serialize: malformed frame header" : "flac encode: " + encoderMessage(e);
      return;
    }
    next += piece.size();
    left -= count;
  }
  if (!FLAC__stream_encoder_finish(e)) {
    if (run.out_of_memory) throw std::bad_alloc();
    run.error = run.malformed ? "flac serialize: malformed frame header" : "flac encode: " + encoderMessage(e);
  }
}

}  // namespace

SamplesMd5::SamplesMd5(std::uint32_t bits)
    : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free),
      // Depths beyond 32 bits are refused by the encoder's configuration.
      width_(std::min<std::size_t>((bits + 7) / 8, 4)) {
  usable_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) == 1;
}

void SamplesMd5::add(std::span<const std::int32_t> samples) {
  constexpr std::size_t kChunk = 65536;
  if (!usable_) return;
  bytes_.resize(std::min(kChunk, samples.size()) * width_);
  // The width is a compile-time constant inside the packing loop so that it
  // compiles to plain stores.
  auto pack = [&]<std::size_t Width>(std::span<const std::int32_t> piece) {
    std::uint8_t* out = bytes_.data();
    for (std::int32_t sample : piece) {
      auto value = static_cast<std::uint32_t>(sample);
      for (std::size_t b = 0; b < Width; ++b) out[b] = static_cast<std::uint8_t>(value >> (8 * b));
      out += Width;
    }
  };
  while (!samples.empty()) {
    const auto piece = samples.first(std::min(kChunk, samples.size()));
    switch (width_) {
      case 1: pack.template operator()<1>(piece); break;
      case 2: pack.template operator()<2>(piece); break;
      case 3: pack.template operator()<3>(piece); break;
      default: pack.template operator()<4>(piece); break;
    }
    if (EVP_DigestUpdate(context_.get(), bytes_.data(), piece.size() * width_) != 1) usable_ = false;
    samples = samples.subspan(piece.size());
  }
}

std::expected<std::array<std::uint8_t, 16>, std::string> SamplesMd5::finish() {
  std::array<std::uint8_t, 16> digest{};
  unsigned int length = 0;
  if (!usable_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != digest.size())
    return std::unexpected(std::string("flac serialize: MD5 is not available"));
  return digest;
}

std::expected<std::string, std::string> SamplesMd5::finishHex() {
  auto digest = finish();
  if (!digest) return std::unexpected(digest.error());
  return toHex(std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()));
}

struct FlacStreamEncoder::Run {
  EncodedRun encoded;
  WorkPool::TaskHandle task;
};

FlacStreamEncoder::FlacStreamEncoder(const DecodedAudio& format, WorkPool& pool, FlacWriter write,
                                     std::function<void(std::uint64_t)> encoded)
    : pool_(pool), write_(std::move(write)), encoded_(std::move(encoded)), md5_(format.bits), offset_(kStreamInfoHeaderBytes) {
  format_.layout = format.layout;
  format_.sample_rate = format.sample_rate;
  format_.bits = format.bits;
  format_.channels = format.channels;
  run_samples_ = static_cast<std::size_t>(kBlocksPerRun * kFlacBlockSize) * std::max<std::size_t>(format.channels, 1);
}

FlacStreamEncoder::~FlacStreamEncoder() {
  for (const auto& run : pending_) pool_.wait(run->task);
}

void FlacStreamEncoder::add(std::span<const std::int32_t> samples) {
  md5_.add(samples);
  while (!samples.empty()) {
    if (filling_.capacity() < run_samples_) filling_.reserve(run_samples_);
    const std::size_t take = std::min(samples.size(), run_samples_ - filling_.size());
    filling_.insert(filling_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    samples = samples.subspan(take);
    if (filling_.size() == run_samples_) submitRun();
  }
}

void FlacStreamEncoder::submitRun() {
  // A failure already met makes the rest of the stream moot.
  if (failure_) {
    filling_.clear();
    return;
  }
  while (pending_.size() >= kRunsInFlight) writeOldest();
  auto run = std::make_unique<Run>();
  EncodedRun& encoded = run->encoded;
  const std::size_t channels = std::max<std::size_t>(format_.channels, 1);
  encoded.first_block = next_block_;
  encoded.frame_samples = filling_.size() / channels;
  encoded.samples = std::move(filling_);
  filling_ = {};
  next_block_ += (encoded.frame_samples + kFlacBlockSize - 1) / kFlacBlockSize;
  total_frames_ += encoded.frame_samples;
  const DecodedAudio& format = format_;
  run->task = pool_.submit([&format, &encoded] {
    try {
      // Room for the run as if every frame were stored verbatim, taken at
      // once: growing by doubling leaves freed blocks behind. Pages reserved
      // but never written cost nothing.
      const std::uint64_t verbatim = encoded.frame_samples * format.channels * ((format.bits + 7) / 8);
      encoded.frames.reserve(verbatim + verbatim / kVerbatimSlackDivisor + kVerbatimSlackBytes);
      encodeRun(format, encoded);
    } catch (const std::bad_alloc&) {
      encoded.out_of_memory = true;
    }
    UninitialisedVector<std::int32_t>().swap(encoded.samples);
  });
  pending_.push_back(std::move(run));
}

void FlacStreamEncoder::writeOldest() {
  std::unique_ptr<Run> run = std::move(pending_.front());
  pending_.pop_front();
  pool_.wait(run->task);
  EncodedRun& encoded = run->encoded;
  if (!failure_ && encoded.out_of_memory) failure_ = notEnoughMemory(total_frames_);
  if (!failure_ && !encoded.error.empty()) failure_ = encoded.error;
  if (failure_) return;
  if (auto written = write_(offset_, encoded.frames); !written) {
    failure_ = written.error();
    return;
  }
  offset_ += encoded.frames.size();
  min_frame_bytes_ = std::min(min_frame_bytes_, encoded.min_frame_bytes);
  max_frame_bytes_ = std::max(max_frame_bytes_, encoded.max_frame_bytes);
  if (encoded_) encoded_(encoded.frame_samples);
}

std::expected<std::uint64_t, std::string> FlacStreamEncoder::finish() {
  // At least one run, even for silence of no length, so that a bad
  // configuration is still reported.
  if (!filling_.empty() || next_block_ == 0) submitRun();
  while (!pending_.empty()) writeOldest();
  if (failure_) return std::unexpected(*failure_);
  auto md5 = md5_.finish();
  if (!md5) return std::unexpected(md5.error());
  std::uint32_t min_frame_bytes = min_frame_bytes_;
  if (max_frame_bytes_ == 0) min_frame_bytes = 0;  // no frames: both unknown
  StreamInfo info;
  info.min_block_size = info.max_block_size = kFlacBlockSize;
  info.min_frame_bytes = min_frame_bytes;
  info.max_frame_bytes = max_frame_bytes_;
  info.sample_rate = format_.sample_rate;
  info.channels = format_.channels;
  info.bits = format_.bits;
  info.frames = total_frames_;
  info.md5 = *md5;
  const std::string header = streamInfoHeader(info);
  if (auto written = write_(0, header); !written) return std::unexpected(written.error());
  return offset_;
}

}  // namespace qm
