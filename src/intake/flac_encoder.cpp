#include "intake/flac_encoder.h"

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
#include <cassert>
#include <thread>
#include <vector>

#include "common/os_random.h"
#include "intake/audio_decoder.h"
#include "intake/work_pool.h"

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

// "fLaC", the metadata block header and the 34-byte STREAMINFO.
constexpr std::size_t kStreamHeaderBytes = 4 + 4 + 34;

// A contiguous run of blocks and what its encoder produced.
struct EncodedRun {
  std::uint64_t first_block = 0;
  std::uint64_t first_frame_sample = 0;  // per channel
  std::uint64_t frame_samples = 0;       // per channel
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
  FLAC__stream_encoder_set_compression_level(e, 5);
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
  const std::int32_t* next = audio.samples.data() + run.first_frame_sample * channels;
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

// RFC 9639 8.2: MD5 of the samples as little-endian signed integers of
// ceil(bits / 8) bytes, interleaved.
std::expected<std::array<std::uint8_t, 16>, std::string> signalMd5(const DecodedAudio& audio,
                                                                   std::size_t sample_count) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
    return std::unexpected(std::string("flac serialize: MD5 is not available"));
  // Depths beyond 32 bits are refused by the encoder's configuration.
  const std::size_t width = std::min<std::size_t>((audio.bits + 7) / 8, 4);
  constexpr std::size_t kChunk = 65536;
  std::vector<std::uint8_t> bytes(kChunk * width);
  // The width is a compile-time constant inside the packing loop so that it
  // compiles to plain stores; this pass runs beside the encoder threads.
  auto pack = [&]<std::size_t Width>(std::size_t start, std::size_t end) {
    std::uint8_t* out = bytes.data();
    for (std::size_t i = start; i < end; ++i, out += Width) {
      auto value = static_cast<std::uint32_t>(audio.samples[i]);
      for (std::size_t b = 0; b < Width; ++b) out[b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
  };
  for (std::size_t start = 0; start < sample_count; start += kChunk) {
    std::size_t end = std::min(sample_count, start + kChunk);
    switch (width) {
      case 1: pack.template operator()<1>(start, end); break;
      case 2: pack.template operator()<2>(start, end); break;
      case 3: pack.template operator()<3>(start, end); break;
      default: pack.template operator()<4>(start, end); break;
    }
    if (EVP_DigestUpdate(context.get(), bytes.data(), (end - start) * width) != 1)
      return std::unexpected(std::string("flac serialize: MD5 is not available"));
  }
  std::array<std::uint8_t, 16> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size())
    return std::unexpected(std::string("flac serialize: MD5 is not available"));
  return digest;
}

// Writes the low `bits` of `value` most significant bit first.
class BitWriter {
 public:
  void put(std::uint64_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      current_ = static_cast<std::uint8_t>((current_ << 1) | ((value >> i) & 1));
      if (++filled_ == 8) {
        bytes_.push_back(static_cast<char>(current_));
        current_ = 0;
        filled_ = 0;
      }
    }
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
  std::uint8_t current_ = 0;
  unsigned filled_ = 0;
};

// "fLaC" and the STREAMINFO block (RFC 9639 8.1, 8.2), marked as the last.
std::string streamHeader(const DecodedAudio& audio, std::uint64_t frame_samples,
                         std::uint32_t min_frame_bytes, std::uint32_t max_frame_bytes,
                         const std::array<std::uint8_t, 16>& md5) {
  constexpr std::uint64_t kMaxTotal = (std::uint64_t{1} << 36) - 1;
  BitWriter out;
  out.bytes() = "fLaC";
  out.put(1, 1);   // last metadata block
  out.put(0, 7);   // STREAMINFO
  out.put(34, 24);
  out.put(kFlacBlockSize, 16);
  out.put(kFlacBlockSize, 16);
  out.put(min_frame_bytes, 24);
  out.put(max_frame_bytes, 24);
  out.put(audio.sample_rate, 20);
  out.put(audio.channels - 1u, 3);
  out.put(audio.bits - 1u, 5);
  out.put(frame_samples > kMaxTotal ? 0 : frame_samples, 36);  // 0 means unknown
  for (std::uint8_t b : md5) out.put(b, 8);
  return std::move(out.bytes());
}

}  // namespace

std::expected<std::uint64_t, std::string> encodeFlacStream(const DecodedAudio& audio, WorkPool& pool,
                                                          unsigned min_runs, const FlacWriter& write,
                                                          const std::function<void(std::uint64_t)>& encoded) {
  const std::uint64_t frame_samples = audio.channels == 0 ? 0 : audio.samples.size() / audio.channels;
  const std::uint64_t blocks = (frame_samples + kFlacBlockSize - 1) / kFlacBlockSize;
  // Runs short enough that every worker stays busy to the end and that the
  // frames can be written and dropped while later runs are still encoding,
  // but never fewer than asked for. At least one run, even for silence of no
  // length, so that a bad configuration is still reported.
  const std::uint64_t wanted = std::max<std::uint64_t>(std::max(min_runs, 1u), (blocks + kBlocksPerRun - 1) / kBlocksPerRun);
  const std::uint64_t run_count = std::max<std::uint64_t>(1, std::min(wanted, blocks));

  std::vector<EncodedRun> runs(run_count);
  for (std::uint64_t k = 0; k < run_count; ++k) {
    std::uint64_t first = k * blocks / run_count;
    std::uint64_t last = (k + 1) * blocks / run_count;
    runs[k].first_block = first;
    runs[k].first_frame_sample = first * kFlacBlockSize;
    runs[k].frame_samples = std::min(last * kFlacBlockSize, frame_samples) - runs[k].first_frame_sample;
  }

  // The MD5 pass is one task among the runs, taken by the first free worker.
  // Nothing may throw out of a task, so each catches its own allocation failure.
  std::expected<std::array<std::uint8_t, 16>, std::string> md5 = std::unexpected(notEnoughMemory(frame_samples));
  std::vector<WorkPool::TaskHandle> tasks;
  tasks.reserve(run_count + 1);
  try {
    tasks.push_back(pool.submit([&] {
      try {
        md5 = signalMd5(audio, frame_samples * audio.channels);
      } catch (const std::bad_alloc&) {
      }
    }));
    for (auto& run : runs)
      tasks.push_back(pool.submit([&audio, &run, frame_samples] {
        try {
          // Room for the run as if every frame were stored verbatim, taken
          // at once when the run starts: growing by doubling leaves freed
          // blocks behind. Pages reserved but never written cost nothing.
          const std::uint64_t verbatim = run.frame_samples * audio.channels * ((audio.bits + 7) / 8);
          run.frames.reserve(verbatim + verbatim / 32 + 4096);
          encodeRun(audio, run);
        } catch (const std::bad_alloc&) {
          run.error = notEnoughMemory(frame_samples);
        }
      }));
  } catch (const std::bad_alloc&) {
    // The tasks already queued refer to this frame: they must end first.
    for (const auto& task : tasks) pool.wait(task);
    return std::unexpected(notEnoughMemory(frame_samples));
  }
  const WorkPool::TaskHandle md5_task = tasks.front();
  tasks.erase(tasks.begin());

  // Runs are written in stream order as they complete, and dropped.
  std::optional<std::string> failure;
  std::uint64_t offset = kStreamHeaderBytes;
  std::uint32_t min_frame_bytes = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t max_frame_bytes = 0;
  for (std::size_t k = 0; k < run_count; ++k) {
    pool.wait(tasks[k]);
    EncodedRun& run = runs[k];
    if (!failure && !run.error.empty()) failure = run.error;
    if (!failure) {
      if (auto written = write(offset, run.frames); !written) failure = written.error();
      offset += run.frames.size();
      min_frame_bytes = std::min(min_frame_bytes, run.min_frame_bytes);
      max_frame_bytes = std::max(max_frame_bytes, run.max_frame_bytes);
      if (encoded) encoded(run.frame_samples);
    }
    std::string().swap(run.frames);
  }
  pool.wait(md5_task);
  if (failure) return std::unexpected(*failure);
  if (!md5) return std::unexpected(md5.error());
  if (max_frame_bytes == 0) min_frame_bytes = 0;  // no frames: both unknown

  std::string header = streamHeader(audio, frame_samples, min_frame_bytes, max_frame_bytes, *md5);
  assert(header.size() == kStreamHeaderBytes);
  if (auto written = write(0, header); !written) return std::unexpected(written.error());
  return offset;
}

std::expected<std::string, std::string> encodeFlac(const DecodedAudio& audio) {
  return encodeFlac(audio, WorkPool::defaultThreads());
}

std::expected<std::string, std::string> encodeFlac(const DecodedAudio& audio, unsigned workers) {
  // The calling thread waits for the runs in order and so works as one of
  // the workers.
  WorkPool pool(std::max(workers, 1u) - 1);
  // Room for the stream as if every frame were stored verbatim, taken at
  // once: growing by doubling leaves freed blocks behind in the heap. Pages
  // reserved but never written cost nothing.
  std::string stream;
  const std::uint64_t verbatim = static_cast<std::uint64_t>(audio.samples.size()) * ((audio.bits + 7) / 8);
  stream.reserve(static_cast<std::size_t>(kStreamHeaderBytes + verbatim + verbatim / 32 + 4096));
  auto encoded = encodeFlacStream(audio, pool, workers,
                                  [&stream](std::uint64_t offset, std::string_view bytes) -> std::expected<void, std::string> {
                                    if (stream.size() < offset + bytes.size()) stream.resize(offset + bytes.size());
                                    stream.replace(offset, bytes.size(), bytes);
                                    return {};
                                  });
  if (!encoded) return std::unexpected(encoded.error());
  return stream;
}

std::expected<std::string, std::string> samplesMd5Hex(const DecodedAudio& audio) {
  auto md5 = signalMd5(audio, audio.channels == 0 ? 0 : audio.samples.size() / audio.channels * audio.channels);
  if (!md5) return std::unexpected(md5.error());
  return toHex(std::string_view(reinterpret_cast<const char*>(md5->data()), md5->size()));
}

}  // namespace qm
