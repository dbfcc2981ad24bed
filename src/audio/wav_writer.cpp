/*
 * Builds a RIFF WAVE file of integer PCM in the WAVE_FORMAT_EXTENSIBLE layout. create checks the
 * format and lays out the 68-byte header once, with both chunk sizes left at zero. writeSamples
 * range-checks each sample, encodes it little-endian into a buffer and counts it. header copies
 * the stored header and patches the sizes from that count, so it also covers samples already
 * handed over by takeSamples. finalize joins the patched header with whatever samples the writer
 * still holds.
 */
#include "audio/wav_writer.h"

#include "audio/riff_layout.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace qm {
namespace {


// Speaker positions defined by WAVE_FORMAT_EXTENSIBLE; channels beyond them
// have no position.
constexpr unsigned kSpeakerPositions = 18;

// KSDATAFORMAT_SUBTYPE_PCM, 00000001-0000-0010-8000-00AA00389B71, with its
// first three fields little-endian as GUIDs are stored.
constexpr unsigned char kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Writes the low 16 bits of value, low byte first; any higher bits are dropped.
void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// Overwrites four bytes in place, low byte first; offset + 3 must already lie inside out.
void patch32(std::string& out, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::expected<WavWriter, std::string> WavWriter::create(std::uint32_t sample_rate,
                                                        std::uint16_t channels, std::uint32_t bits) {
  if ((bits != 8 && bits != 16 && bits != 24) || channels == 0)
    return std::unexpected(std::string("The wave format of the file is not supported."));
  const std::uint32_t bytes_per_sample = bits / 8;
  const std::uint32_t block_align = channels * bytes_per_sample;
  // Channels past the 18 positions get no mask bit: 9 channels give a mask of 0x1FF, and 20
  // channels are capped at 18 bits, 0x3FFFF.
  const unsigned positions = std::min<unsigned>(channels, kSpeakerPositions);

  std::string header;
  header.reserve(kWavHeaderBytes);
  header += "RIFF";
  put32(header, 0);  // filled in by finalize
  header += "WAVE";
  header += "fmt ";
  put32(header, 40);
  put16(header, 0xFFFE);
  put16(header, channels);
  put32(header, sample_rate);
  // Byte rate: at 48000 Hz with 3 channels of 24 bits, block_align is 9 and the rate is 48000 × 9
  // = 432000.
  put32(header, static_cast<std::uint32_t>(std::uint64_t{sample_rate} * block_align));
  put16(header, block_align);
  put16(header, 8 * bytes_per_sample);
  // Size of the extension that follows: valid bits, channel mask and sub-format GUID, 2 + 4 + 16 =
  // 22 bytes.
  put16(header, 22);
  put16(header, bits);  // valid bits per sample
  put32(header, (1u << positions) - 1);
  header.append(reinterpret_cast<const char*>(kPcmSubFormat), sizeof kPcmSubFormat);
  header += "data";
  put32(header, 0);  // filled in by finalize
  return WavWriter(channels, bits, std::move(header));
}

std::expected<void, std::string> WavWriter::writeSamples(std::span<const std::int32_t> samples) {
  // The signed range of bits_: 32767 down to -32768 for 16 bits, 127 down to -128 for 8.
  const std::int32_t high = (std::int32_t{1} << (bits_ - 1)) - 1;
  const std::int32_t low = -high - 1;
  const std::size_t width = bits_ / 8;
  bytes_.reserve(bytes_.size() + samples.size() * width);
  for (std::int32_t value : samples) {
    // A failing sample ends the call, but the samples before it in the same span stay written and
    // counted.
    if (value < low || value > high)
      return std::unexpected(std::string("The sample has more bits than the destination type."));
    // 8-bit WAVE samples are unsigned, centred on 128; deeper ones are signed.
    auto stored = static_cast<std::uint32_t>(bits_ == 8 ? value + 128 : value);
    // Writes width bytes, low byte first. At 24 bits, -8388608 is 0xFF800000 as unsigned and is
    // stored as 00 00 80. At 8 bits, -1 becomes 127.
    for (std::size_t b = 0; b < width; ++b) bytes_.push_back(static_cast<char>((stored >> (8 * b)) & 0xFF));
    ++samples_written_;
  }
  return {};
}

// Only the buffer is emptied. samples_written_ keeps counting the samples handed over, so header()
// still sizes the data chunk for them.
std::string WavWriter::takeSamples() { return std::exchange(bytes_, std::string()); }

std::expected<std::string, std::string> WavWriter::header() const {
  // channels_ is never zero here, because create refuses zero channels.
  if (samples_written_ % channels_ != 0)
    return std::unexpected(std::string("The number of samples written is not a multiple of the number of channels."));
  // Counts every sample ever written, including those already taken: 9 samples of 16 bits give 18
  // data bytes.
  const std::uint64_t data_bytes = samples_written_ * (bits_ / 8);
  // RIFF sizes are 32-bit and the RIFF size counts header bytes as well.
  if (data_bytes > std::numeric_limits<std::uint32_t>::max() - kRiffSizeBeyondData)
    return std::unexpected(std::string("Ill-formed WAVE file: audio data exceeds the 4 GiB RIFF limit"));
  // Works on a copy, so it can be called again as more samples arrive.
  std::string header = header_;
  patch32(header, kRiffSizeOffset, static_cast<std::uint32_t>(kRiffSizeBeyondData + data_bytes));
  patch32(header, kDataSizeOffset, static_cast<std::uint32_t>(data_bytes));
  return header;
}

std::expected<std::string, std::string> WavWriter::finalize() && {
  auto bytes = header();
  // The header's error text is passed through unchanged.
  if (!bytes) return std::unexpected(bytes.error());
  bytes->append(bytes_);
  return bytes;
}

}  // namespace qm
