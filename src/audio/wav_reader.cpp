#include "audio/wav_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "audio/decoded_audio.h"
#include "common/byte_order.h"

namespace qm {
namespace {

constexpr std::uint16_t kTagPcm = 0x0001;
constexpr std::uint16_t kTagFloat = 0x0003;
constexpr std::uint16_t kTagALaw = 0x0006;
constexpr std::uint16_t kTagMuLaw = 0x0007;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

// An extensible sub-format GUID is a format tag followed by these 14 bytes
// (KSDATAFORMAT_SUBTYPE_*: {0000xxxx-0000-0010-8000-00aa00389b71}).
constexpr std::array<std::uint8_t, 14> kSubFormatSuffix = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr std::size_t kPlainFmtSize = 16;
constexpr std::size_t kExtensibleFmtSize = 40;
constexpr std::uint16_t kExtensionSize = 22;
// Channel positions that have a meaning; plain tags fill them from position 0.
constexpr std::uint16_t kMaxPlainChannels = 26;

enum class SampleFormat { UnsignedInt, SignedInt, Float, ALaw, MuLaw };

struct WavFormat {
  SampleFormat sample_format = SampleFormat::SignedInt;
  std::uint32_t sample_bytes = 0;  // the container size of one sample
  std::uint16_t channels = 0;
  std::uint16_t block_align = 0;
  AudioTrack track;
};

std::string malformed(std::string_view detail) {
  return "malformed stream: riff: " + std::string(detail);
}

std::string unsupportedCodec() { return "unsupported feature: core (codec):unsupported codec"; }

std::expected<std::uint32_t, std::string> plainLayout(std::uint16_t channels) {
  if (channels < 1 || channels > kMaxPlainChannels) return std::unexpected(malformed("invalid channel count"));
  return (1u << channels) - 1;
}

// The file's mask fitted to its channel count: surplus highest positions are
// dropped, missing ones added directly above the highest set position.
std::expected<std::uint32_t, std::string> extensibleLayout(std::uint32_t mask, std::uint16_t channels) {
  while (std::popcount(mask) > channels) mask &= ~(1u << (31 - std::countl_zero(mask)));
  auto missing = static_cast<unsigned>(channels - std::popcount(mask));
  if (missing == 0) return mask;
  unsigned next = 32 - static_cast<unsigned>(std::countl_zero(mask));
  if (next + missing > 32) return std::unexpected(malformed("invalid channel count"));
  return mask | static_cast<std::uint32_t>(((std::uint64_t{1} << missing) - 1) << next);
}

// How a sample format constrains the container size; the sample format of an
// integer container follows from its size (WAV stores 8-bit samples unsigned).
std::expected<SampleFormat, std::string> checkContainer(std::uint16_t tag, std::uint32_t bits) {
  switch (tag) {
    case kTagPcm:
      if (bits == 8) return SampleFormat::UnsignedInt;
      if (bits == 16 || bits == 24 || bits == 32) return SampleFormat::SignedInt;
      break;
    case kTagFloat:
      if (bits == 32 || bits == 64) return SampleFormat::Float;
      break;
    case kTagALaw:
      if (bits == 8) return SampleFormat::ALaw;
      break;
    case kTagMuLaw:
      if (bits == 8) return SampleFormat::MuLaw;
      break;
    default:
      return std::unexpected(unsupportedCodec());
  }
  return std::unexpected(malformed("invalid bits per sample"));
}

std::expected<WavFormat, std::string> parseFmt(std::span<const std::uint8_t> fmt) {
  if (fmt.size() < kPlainFmtSize) return std::unexpected(malformed("fmt chunk is too short"));
  std::uint16_t tag = readLe16(&fmt[0]);
  WavFormat format;
  format.channels = readLe16(&fmt[2]);
  format.track.sample_rate = readLe32(&fmt[4]);
  format.block_align = readLe16(&fmt[12]);
  std::uint16_t bits = readLe16(&fmt[14]);

  if (tag != kTagExtensible) {
    // Integer PCM may declare a depth that is not a multiple of 8; its samples
    // then sit left-justified in whole bytes.
    std::uint32_t container = tag == kTagPcm ? (bits + 7u) / 8u * 8u : bits;
    auto sample_format = checkContainer(tag, container);
    if (!sample_format) return std::unexpected(sample_format.error());
    auto layout = plainLayout(format.channels);
    if (!layout) return std::unexpected(layout.error());
    format.sample_format = *sample_format;
    format.sample_bytes = container / 8;
    format.track.layout = *layout;
    if (tag == kTagPcm) format.track.bits_per_sample = bits;
    return format;
  }

  if (fmt.size() < kExtensibleFmtSize || readLe16(&fmt[16]) < kExtensionSize)
    return std::unexpected(malformed("extensible fmt chunk is too short"));
  std::uint16_t valid_bits = readLe16(&fmt[18]);
  std::uint32_t mask = readLe32(&fmt[20]);
  if (!std::equal(kSubFormatSuffix.begin(), kSubFormatSuffix.end(), &fmt[26]))
    return std::unexpected(unsupportedCodec());
  std::uint16_t sub_format = readLe16(&fmt[24]);
  auto sample_format = checkContainer(sub_format, bits);
  if (!sample_format) return std::unexpected(sample_format.error());
  // Some writers leave the valid bits at 0, meaning the whole container.
  if (valid_bits == 0) valid_bits = bits;
  if (valid_bits > bits) return std::unexpected(malformed("invalid valid bits per sample"));
  auto layout = extensibleLayout(mask, format.channels);
  if (!layout) return std::unexpected(layout.error());
  format.sample_format = *sample_format;
  format.sample_bytes = bits / 8u;
  format.track.layout = *layout;
  format.track.bits_per_sample = valid_bits;
  return format;
}

// G.711 expansions to 16-bit linear, as in the ITU reference decoder.
constexpr std::int16_t expandALaw(std::uint8_t code) {
  code ^= 0x55;
  int magnitude = (code & 0x0F) << 4;
  int segment = (code & 0x70) >> 4;
  magnitude += segment == 0 ? 8 : 0x108;
  if (segment > 1) magnitude <<= segment - 1;
  return static_cast<std::int16_t>((code & 0x80) ? magnitude : -magnitude);
}

constexpr std::int16_t expandMuLaw(std::uint8_t code) {
  code = static_cast<std::uint8_t>(~code);
  int magnitude = (((code & 0x0F) << 3) + 0x84) << ((code & 0x70) >> 4);
  return static_cast<std::int16_t>((code & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

constexpr std::array<std::int32_t, 256> expansionTable(std::int16_t (*expand)(std::uint8_t)) {
  std::array<std::int32_t, 256> table{};
  for (unsigned code = 0; code < 256; ++code)
    table[code] = static_cast<std::int32_t>(static_cast<std::uint32_t>(expand(static_cast<std::uint8_t>(code))) << 16);
  return table;
}

constexpr auto kALawTable = expansionTable(expandALaw);
constexpr auto kMuLawTable = expansionTable(expandMuLaw);

// 2^31: a floating-point sample of 1.0 is the top of the 32-bit range.
constexpr double kFloatFullScale = 2147483648.0;

std::int32_t fullScaleFloat(double value) {
  if (std::isnan(value)) return 0;
  double scaled = std::clamp(value, -1.0, 1.0) * kFloatFullScale;
  if (scaled >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(scaled);
}

// Little-endian bytes placed at the top of 32 bits: value × 2^(32 − 8n).
template <std::uint32_t Bytes>
std::uint32_t leftJustified(const std::uint8_t* p) {
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < Bytes; ++i) value |= static_cast<std::uint32_t>(p[i]) << (8 * (4 - Bytes + i));
  return value;
}

// Converts whole samples of `bytes` to `bits` into `out`, which is resized
// to hold them. The sample width is a compile-time constant in the integer
// loops so that they compile to straight-line code.
void convertSamples(const WavFormat& format, std::span<const std::uint8_t> bytes, int shift,
                    UninitialisedVector<std::int32_t>& out) {
  const std::uint32_t width = format.sample_bytes;
  const std::size_t count = bytes.size() / width;
  out.resize(count);
  std::int32_t* target = out.data();
  auto each = [&](std::uint32_t step, auto fullScale) {
    const std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < count; ++i, p += step) target[i] = fullScale(p) >> shift;
  };
  auto integers = [&]<std::uint32_t Bytes>(std::uint32_t flip) {
    each(Bytes, [flip](const std::uint8_t* p) { return static_cast<std::int32_t>(leftJustified<Bytes>(p) ^ flip); });
  };
  auto justify = [&](std::uint32_t flip) {
    switch (width) {
      case 1: integers.template operator()<1>(flip); break;
      case 2: integers.template operator()<2>(flip); break;
      case 3: integers.template operator()<3>(flip); break;
      default: integers.template operator()<4>(flip); break;
    }
  };
  switch (format.sample_format) {
    case SampleFormat::UnsignedInt:
      justify(0x80000000u);
      break;
    case SampleFormat::SignedInt:
      justify(0);
      break;
    case SampleFormat::Float:
      if (width == 4)
        each(4, [](const std::uint8_t* p) { return fullScaleFloat(std::bit_cast<float>(readLe32(p))); });
      else
        each(8, [](const std::uint8_t* p) {
          auto bits = static_cast<std::uint64_t>(readLe32(p)) | (static_cast<std::uint64_t>(readLe32(p + 4)) << 32);
          return fullScaleFloat(std::bit_cast<double>(bits));
        });
      break;
    case SampleFormat::ALaw:
      each(1, [](const std::uint8_t* p) { return kALawTable[*p]; });
      break;
    case SampleFormat::MuLaw:
      each(1, [](const std::uint8_t* p) { return kMuLawTable[*p]; });
      break;
  }
}

std::expected<void, std::string> readData(MediaStream& stream, const WavFormat& format, std::uint64_t declared_size,
                                          const DecodedAudio& audio, SampleSink& sink, std::uint64_t& frames) {
  std::uint64_t left = declared_size;
  // Streaming writers leave the size at its maximum, and a file may be cut
  // short: the bytes present bound both the reading and the expected length.
  std::uint64_t expected_samples = 0;
  if (auto remaining = stream.remaining()) {
    left = std::min(left, *remaining);
    expected_samples = left / format.block_align * format.channels;
  }
  sink.begin(audio, expected_samples);
  const int shift = sampleShift(audio);
  const std::size_t frames_per_read = MediaStream::kBufferSize / format.block_align;
  UninitialisedVector<std::int32_t> block;
  while (left >= format.block_align) {
    auto want = std::min<std::uint64_t>(left, frames_per_read * format.block_align);
    auto chunk = stream.peek(static_cast<std::size_t>(want));
    if (!chunk) return std::unexpected(chunk.error());
    std::size_t whole = chunk->size() / format.block_align * format.block_align;
    if (whole == 0) break;  // the file ends inside a frame
    convertSamples(format, chunk->first(whole), shift, block);
    stream.consume(whole);
    left -= whole;
    sink.add(block);
    frames += whole / format.block_align;
  }
  return {};
}

// Skips the rest of a chunk and its pad byte. The chunk must fit in the file;
// a missing pad byte at the very end is no fault.
std::expected<void, std::string> skipChunk(MediaStream& stream, std::uint64_t rest, std::uint32_t size) {
  auto skipped = stream.skip(rest);
  if (!skipped) return std::unexpected(skipped.error());
  if (*skipped < rest) return std::unexpected(malformed("chunk runs past the end of the file"));
  if (size & 1) {
    auto pad = stream.skip(1);
    if (!pad) return std::unexpected(pad.error());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> readWav(MediaStream& stream, SampleSink& sink) {
  constexpr std::size_t kRiffHeaderSize = 12;  // "RIFF", size, "WAVE": checked by the prober
  if (auto skipped = stream.skip(kRiffHeaderSize); !skipped) return std::unexpected(skipped.error());

  std::optional<WavFormat> format;
  for (;;) {
    std::array<std::uint8_t, 8> header{};
    auto got = stream.read(header);
    if (!got) return std::unexpected(got.error());
    if (*got < header.size()) return std::unexpected(malformed(format ? "missing data chunk" : "missing fmt chunk"));
    std::uint32_t size = readLe32(&header[4]);

    if (std::memcmp(header.data(), "data", 4) == 0) {
      if (!format) return std::unexpected(malformed("missing fmt chunk"));
      auto audio = prepareDecodedAudio(format->track);
      if (!audio) return std::unexpected(audio.error());
      if (format->block_align != format->channels * format->sample_bytes)
        return std::unexpected(malformed("invalid block align"));
      std::uint64_t frames = 0;
      try {
        if (auto read = readData(stream, *format, size, *audio, sink, frames); !read)
          return std::unexpected(read.error());
      } catch (const std::bad_alloc&) {
        return std::unexpected(notEnoughMemory(frames));
      }
      return {};
    }

    std::uint64_t rest = size;
    if (std::memcmp(header.data(), "fmt ", 4) == 0 && !format) {
      std::array<std::uint8_t, kExtensibleFmtSize> fmt{};
      auto want = std::min<std::size_t>(size, fmt.size());
      auto fmt_got = stream.read(std::span(fmt).first(want));
      if (!fmt_got) return std::unexpected(fmt_got.error());
      if (*fmt_got < want) return std::unexpected(malformed("chunk runs past the end of the file"));
      auto parsed = parseFmt(std::span(fmt).first(want));
      if (!parsed) return std::unexpected(parsed.error());
      format = *parsed;
      rest -= want;
    }
    if (auto skipped = skipChunk(stream, rest, size); !skipped) return std::unexpected(skipped.error());
  }
}

}  // namespace qm
