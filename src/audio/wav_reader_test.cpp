// WAV decoding through decodeAudio: sample conversions, channel layouts,
// rejections and the chunk structure, each from a file written in the test.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio/audio_decoder.h"
#include "test_support.h"
#include "whole_lane.h"

namespace qm {
namespace {

using test::TempDir;

// Format tags as they are written into the fmt chunk. kAdpcm has no case in the reader's container
// check, so it is the tag the rejection cases use to get the unsupported-codec reason.
constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kAdpcm = 2;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kALaw = 6;
constexpr std::uint16_t kMuLaw = 7;
constexpr std::uint16_t kExtensible = 0xFFFE;

// Only the low 16 bits of `v` are kept, low byte first; le32 joins two such halves, low half
// first.
std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// Little-endian bytes of each value, `width` bytes apiece.
std::string packed(const std::vector<std::int64_t>& values, int width) {
  std::string out;
  for (std::int64_t v : values)
    for (int b = 0; b < width; ++b) out.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * b)) & 0xFF));
  return out;
}
std::string floats(const std::vector<float>& values) {
  std::vector<std::int64_t> bits;
  // The bit pattern goes through uint32 before widening, so the int64 stays non-negative and
  // packed writes exactly the float's four bytes.
  for (float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
  return packed(bits, 4);
}
std::string doubles(const std::vector<double>& values) {
  std::vector<std::int64_t> bits;
  // The full 8-byte pattern survives, because packed casts back to uint64 before taking each byte.
  for (double v : values) bits.push_back(std::bit_cast<std::int64_t>(v));
  return packed(bits, 8);
}

std::string chunk(const std::string& id, const std::string& body) {
  // The size field counts only the body, and an odd body gets a zero pad byte after it: "odd" is
  // written as size 3 followed by four bytes.
  return id + le32(static_cast<std::uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
std::string riff(const std::string& chunks) {
  // The RIFF size covers "WAVE" (4 bytes) plus every chunk after it.
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}
// Builds the 16-byte plain fmt body. The block align rounds the depth up to whole bytes, so 12-bit
// mono gives align 2 and 24-bit stereo gives align 6. The default rate of 48000 is what the
// conversion test expects back.
std::string fmt(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, std::uint32_t rate = 48000) {
  std::uint16_t align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}
std::string fmtExtensible(std::uint16_t sub_format, std::uint16_t channels, std::uint16_t bits,
                          std::uint16_t valid_bits, std::uint32_t mask) {
  static const std::string kGuidTail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  return fmt(kExtensible, channels, bits) + le16(22) + le16(valid_bits) + le32(mask) + le16(sub_format) + kGuidTail;
}
std::string wav(const std::string& format, const std::string& data) {
  return riff(chunk("fmt ", format) + chunk("data", data));
}

// The bytes go through a real file and the full decodeAudio path. `dir` stays alive until
// decodeAudio returns.
std::expected<DecodedAudio, std::string> decodeBytes(const std::string& bytes) {
  TempDir dir;
  test::writeFile(dir / "fixture.wav", bytes);
  return decodeAudio(dir / "fixture.wav");
}

// In each case, the expected samples are the stored values shifted down to the reported depth. For
// 32-bit PCM at 24 bits, the shift is arithmetic: 255 gives 0, 256 gives 1 and -257 gives -2. For
// float, 0.5 × 2^31 = 2^30 gives 4194304. 1e-9f scales to 2, which gives 0, but -1e-9f scales to
// -2, which gives -1. That is why the two results differ in sign handling. Extensible µ-law at 8
// valid bits shifts the 16-bit expansion down by 8: 32124 gives 125 and -32124 gives -126.
TEST(WavReader, ConvertsEachSampleFormatToItsBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::string file;
    std::uint32_t bits;
    std::vector<std::int32_t> samples;
  };
  const Case cases[] = {
      {"16-bit stereo keeps the stored values", wav(fmt(kPcm, 2, 16), packed({0, -1, 32767, -32768, 1234, -1234}, 2)),
       16, {0, -1, 32767, -32768, 1234, -1234}},
      {"8-bit is unsigned around 128", wav(fmt(kPcm, 1, 8), packed({0, 1, 127, 128, 255}, 1)), 8,
       {-128, -127, -1, 0, 127}},
      {"24-bit keeps the stored values", wav(fmt(kPcm, 1, 24), packed({8388607, -8388608, 1, -1}, 3)), 24,
       {8388607, -8388608, 1, -1}},
      {"32-bit loses 8 low bits, rounding down",
       wav(fmt(kPcm, 1, 32), packed({2147483647, -2147483648LL, 255, 256, -1, -256, -257}, 4)), 24,
       {8388607, -8388608, 0, 1, -1, -1, -2}},
      {"12-bit sits left-justified in 16", wav(fmt(kPcm, 1, 12), packed({0x7FF0, -32768, 0x10, -16}, 2)), 12,
       {2047, -2048, 1, -1}},
      {"32-bit float clamps, saturates and zeroes NaN",
       wav(fmt(kFloat, 1, 32),
           floats({1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -3.5f, static_cast<float>(nan), static_cast<float>(inf),
                   static_cast<float>(-inf), 1e-9f, -1e-9f})),
       24, {8388607, -8388608, 4194304, -4194304, 8388607, -8388608, 0, 8388607, -8388608, 0, -1}},
      {"64-bit float", wav(fmt(kFloat, 1, 64), doubles({1.0, -1.0, 0.25, 1e300, nan})), 24,
       {8388607, -8388608, 2097152, 8388607, 0}},
      {"A-law expands to 16-bit linear times 256", wav(fmt(kALaw, 1, 8), packed({0xD5, 0x55, 0xAA, 0x2A, 0x80, 0x13}, 1)),
       24, {8 * 256, -8 * 256, 32256 * 256, -32256 * 256, 5504 * 256, -2880 * 256}},
      {"mu-law expands to 16-bit linear times 256", wav(fmt(kMuLaw, 1, 8), packed({0xFF, 0x7F, 0x80, 0x00, 0xE7, 0x67}, 1)),
       24, {0, 0, 32124 * 256, -32124 * 256, 260 * 256, -260 * 256}},
      {"extensible declares its valid bits",
       wav(fmtExtensible(kPcm, 1, 32, 20, 0x4), packed({0x7FFFF000, -2147483648LL, 0x1000, -4096}, 4)), 20,
       {524287, -524288, 1, -1}},
      {"extensible 8-bit is unsigned", wav(fmtExtensible(kPcm, 1, 8, 8, 0x4), packed({0, 128, 255}, 1)), 8,
       {-128, 0, 127}},
      {"extensible valid bits 0 means the whole container", wav(fmtExtensible(kPcm, 1, 16, 0, 0x4), packed({-2, 3}, 2)),
       16, {-2, 3}},
      {"extensible float", wav(fmtExtensible(kFloat, 1, 32, 32, 0x4), floats({1.0f, -0.5f})), 24,
       {8388607, -4194304}},
      {"extensible mu-law declaring 8 valid bits", wav(fmtExtensible(kMuLaw, 1, 8, 8, 0x4), packed({0x80, 0x00}, 1)), 8,
       {125, -126}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = decodeBytes(c.file);
    ASSERT_TRUE(audio.has_value()) << audio.error();
    EXPECT_EQ(audio->bits, c.bits);
    EXPECT_EQ(audio->sample_rate, 48000u);
    EXPECT_EQ(test::asVector(audio->samples), c.samples);
  }
}

// Plain tags fill (1 << channels) − 1, so 26 channels give 0x3FFFFFF. Extensible masks are fitted
// to the channel count. For example, 0x104 with 3 channels is missing one position, so bit 9 is
// added (just above bit 8) to give 0x304. 0x60F with 5 channels has six bits set, so bit 10 is
// dropped to give 0x20F.
TEST(WavReader, LayoutFollowsTheChannelCountOrTheFittedMask) {
  struct Case {
    const char* name;
    std::string format;
    std::uint16_t channels;
    std::uint32_t layout;
  };
  const Case cases[] = {
      {"mono", fmt(kPcm, 1, 16), 1, 0x1},
      {"six channels", fmt(kPcm, 6, 16), 6, 0x3F},
      {"26 channels fill every named position", fmt(kPcm, 26, 16), 26, 0x3FFFFFF},
      {"float takes the lowest positions too", fmt(kFloat, 3, 32), 3, 0x7},
      {"A-law takes the lowest positions too", fmt(kALaw, 2, 8), 2, 0x3},
      {"mask matching the count", fmtExtensible(kPcm, 4, 16, 16, 0x33), 4, 0x33},
      {"short mask gains positions above its highest", fmtExtensible(kPcm, 4, 16, 16, 0x3), 4, 0xF},
      {"gaps below the highest stay empty", fmtExtensible(kPcm, 3, 16, 16, 0x104), 3, 0x304},
      {"empty mask fills from position 0", fmtExtensible(kPcm, 2, 16, 16, 0x0), 2, 0x3},
      {"surplus highest positions are dropped", fmtExtensible(kPcm, 2, 16, 16, 0x3F), 2, 0x3},
      {"dropping skips the gaps", fmtExtensible(kPcm, 5, 16, 16, 0x60F), 5, 0x20F},
      {"the topmost bit is kept as given", fmtExtensible(kPcm, 1, 16, 16, 0x80000000u), 1, 0x80000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sample width is chosen from the first two bytes of the fmt body, which hold the tag. The
    // extensible tag falls through to 2, which matches every extensible case here because they are
    // all 16-bit.
    const int width = c.format.substr(0, 2) == le16(kFloat) ? 4 : c.format.substr(0, 2) == le16(kALaw) ? 1 : 2;
    // Two frames of silence are written, so that exactly two samples per channel are expected
    // back.
    auto audio = decodeBytes(wav(c.format, std::string(2 * c.channels * width, '\0')));
    ASSERT_TRUE(audio.has_value()) << audio.error();
    EXPECT_EQ(audio->layout, c.layout);
    EXPECT_EQ(audio->channels, c.channels);
    EXPECT_EQ(audio->samples.size(), 2u * c.channels);
  }
}

// The fmt parser maps most cases onto a "malformed stream: riff:" reason. The two cases with other
// reasons pass the parser: a mask of 0x3 is fitted down to 0 for zero channels, and the sample
// rate is never checked there. Their reasons therefore come from a later stage.
TEST(WavReader, RejectsWithTheReason) {
  const std::string unsupported = "unsupported feature: core (codec):unsupported codec";
  std::string foreign_guid = fmtExtensible(kPcm, 1, 16, 16, 0x4);
  // Changing the last GUID byte breaks the suffix match, so the tag field is never consulted.
  foreign_guid.back() = 0x72;
  // 14 bytes falls short of the 16 that a plain fmt chunk needs.
  std::string short_fmt = fmt(kPcm, 1, 16).substr(0, 14);
  std::string odd_align = fmt(kPcm, 2, 16);
  // A block align of 6 does not equal 2 channels × 2 bytes = 4.
  odd_align[12] = 6;
  struct Case {
    const char* name;
    std::string file;
    std::string reason;
  };
  const Case cases[] = {
      {"ADPCM", wav(fmt(kAdpcm, 1, 4), "abcd"), unsupported},
      {"extensible ADPCM", wav(fmtExtensible(kAdpcm, 1, 8, 4, 0x4), "abcd"), unsupported},
      {"extensible with a foreign sub-format GUID", wav(foreign_guid, "abcd"), unsupported},
      {"27 channels", wav(fmt(kPcm, 27, 16), std::string(54, '\0')), "malformed stream: riff: invalid channel count"},
      {"no channels", wav(fmt(kPcm, 0, 16), ""), "malformed stream: riff: invalid channel count"},
      {"extensible mask with no room above it", wav(fmtExtensible(kPcm, 2, 16, 16, 0x80000000u), "abcd"),
       "malformed stream: riff: invalid channel count"},
      {"extensible with no channels", wav(fmtExtensible(kPcm, 0, 16, 16, 0x3), ""), "no channels"},
      {"sample rate 0", wav(fmt(kPcm, 1, 16, 0), "abcd"), "unknown sample rate"},
      {"24-bit float", wav(fmt(kFloat, 1, 24), "abc"), "malformed stream: riff: invalid bits per sample"},
      {"16-bit A-law", wav(fmt(kALaw, 1, 16), "ab"), "malformed stream: riff: invalid bits per sample"},
      {"valid bits above the container", wav(fmtExtensible(kPcm, 1, 16, 20, 0x4), "ab"),
       "malformed stream: riff: invalid valid bits per sample"},
      {"block align not channels times sample size", wav(odd_align, "abcdef"),
       "malformed stream: riff: invalid block align"},
      {"fmt chunk too short", wav(short_fmt, "ab"), "malformed stream: riff: fmt chunk is too short"},
      {"extensible fmt without its extension", wav(fmt(kExtensible, 1, 16) + le16(0), "ab"),
       "malformed stream: riff: extensible fmt chunk is too short"},
      {"data before fmt", riff(chunk("data", "ab") + chunk("fmt ", fmt(kPcm, 1, 16))),
       "malformed stream: riff: missing fmt chunk"},
      {"no data chunk", riff(chunk("fmt ", fmt(kPcm, 1, 16)) + chunk("LIST", "info")),
       "malformed stream: riff: missing data chunk"},
      {"chunk longer than the file", riff(chunk("fmt ", fmt(kPcm, 1, 16))) + "LIST" + le32(1000) + "only a little",
       "malformed stream: riff: chunk runs past the end of the file"},
      {"fmt chunk longer than the file", riff("fmt " + le32(40) + fmt(kPcm, 1, 16)),
       "malformed stream: riff: chunk runs past the end of the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = decodeBytes(c.file);
    ASSERT_FALSE(audio.has_value());
    EXPECT_EQ(audio.error(), c.reason);
  }
}

// A 2-channel, 16-bit file with an align of 4 bytes and 16 bytes of data. Cutting 6 bytes leaves
// 10, which holds two whole frames. The 2 leftover bytes fall inside a frame, so reading stops
// there without an error.
TEST(WavReader, WalksTheChunksToTheData) {
  const std::string format = fmt(kPcm, 2, 16);
  const std::string data = packed({1, -1, 2, -2, 3, -3, 4, -4}, 2);
  const std::string whole = wav(format, data);
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::int32_t> samples;
  };
  const Case cases[] = {
      {"cut inside the data keeps the whole frames", whole.substr(0, whole.size() - 6), {1, -1, 2, -2}},
      {"cut right after the data header", whole.substr(0, whole.size() - data.size()), {}},
      {"streaming writer's maximal data size", riff(chunk("fmt ", format)) + "data" + le32(0xFFFFFFFF) + data,
       {1, -1, 2, -2, 3, -3, 4, -4}},
      {"odd chunk before fmt with its pad byte", riff(chunk("junk", "odd") + chunk("fmt ", format) + chunk("data", data)),
       {1, -1, 2, -2, 3, -3, 4, -4}},
      {"chunks between fmt and data", riff(chunk("fmt ", format) + chunk("LIST", "INFOabc") + chunk("data", data)),
       {1, -1, 2, -2, 3, -3, 4, -4}},
      {"a larger fmt chunk is read for its first fields", riff(chunk("fmt ", format + le16(0) + "xx") + chunk("data", data)),
       {1, -1, 2, -2, 3, -3, 4, -4}},
      {"bytes after the declared data are not audio", riff(chunk("fmt ", format) + chunk("data", data.substr(0, 8)) +
                                                           chunk("LIST", "INFO")),
       {1, -1, 2, -2}},
      {"a declared data size with a trailing partial frame", riff(chunk("fmt ", format) + chunk("data", data.substr(0, 10))),
       {1, -1, 2, -2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = decodeBytes(c.file);
    ASSERT_TRUE(audio.has_value()) << audio.error();
    EXPECT_EQ(audio->channels, 2);
    EXPECT_EQ(test::asVector(audio->samples), c.samples);
  }
}

// The reference `flac` tool reads WAV on its own: encoding a file with it and
// decoding the result to raw samples must give what we read from the file.
TEST(WavReader, MatchesTheReferenceToolsReading) {
  // A sine wave at 90% of `peak`, rounded to integers. The 8-bit case adds 128 to each value
  // because WAV stores 8-bit samples unsigned.
  auto tone = [](std::size_t count, std::int64_t peak) {
    std::vector<std::int64_t> values;
    for (std::size_t i = 0; i < count; ++i)
      values.push_back(static_cast<std::int64_t>(std::lround(0.9 * peak * std::sin(0.05 * static_cast<double>(i)))));
    return values;
  };
  struct Case {
    const char* name;
    std::string file;
    int width;
  };
  auto unsigned8 = tone(300, 127);
  for (auto& v : unsigned8) v += 128;
  const Case cases[] = {
      {"8-bit mono", wav(fmt(kPcm, 1, 8), packed(unsigned8, 1)), 1},
      {"16-bit stereo", wav(fmt(kPcm, 2, 16), packed(tone(600, 32767), 2)), 2},
      {"24-bit 5.1 extensible", wav(fmtExtensible(kPcm, 6, 24, 24, 0x3F), packed(tone(1200, 8388607), 3)), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test::writeFile(dir / "in.wav", c.file);
    test::ProcessOptions encode;
    // The WAV file is encoded to FLAC silently (-s), overwriting any existing output (-f). It is
    // then decoded to headerless little-endian signed samples, which rawSamples splits at `width`
    // bytes each.
    encode.args = {"-s", "-f", "-o", (dir / "ref.flac").string(), (dir / "in.wav").string()};
    auto encoded = test::runProcess("/usr/bin/flac", encode);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    test::ProcessOptions decode;
    decode.args = {"-d", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                   "-o", (dir / "ref.raw").string(), (dir / "ref.flac").string()};
    auto decoded = test::runProcess("/usr/bin/flac", decode);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const auto expected = test::rawSamples(test::readFile(dir / "ref.raw"), c.width);

    auto audio = decodeAudio(dir / "in.wav");
    ASSERT_TRUE(audio.has_value()) << audio.error();
    // This guards against an empty reference output, which would otherwise match an empty decode.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(test::asVector(audio->samples), expected);
  }
}

}  // namespace
}  // namespace qm
