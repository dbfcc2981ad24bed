// FLAC decoding through decodeAudio, on streams made by libFLAC's encoder in
// the test and checked against the reference `flac` decoder.
#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "audio/audio_decoder.h"
#include "test_support.h"
#include "whole_lane.h"

// Exported by libFLAC 1.4.2 for its own tests but left out of the public
// headers; they make the encoder code silence as something other than a
// constant subframe.
extern "C" FLAC__bool FLAC__stream_encoder_disable_constant_subframes(FLAC__StreamEncoder*, FLAC__bool);
extern "C" FLAC__bool FLAC__stream_encoder_disable_fixed_subframes(FLAC__StreamEncoder*, FLAC__bool);

namespace qm {
namespace {

using test::TempDir;

constexpr std::uint32_t kBlock = 256;

// decodeAudio takes a path, so the bytes go through a file in a fresh temporary directory, and the
// result is returned whole, error included.
std::expected<DecodedAudio, std::string> decodeBytes(const std::string& bytes) {
  TempDir dir;
  test::writeFile(dir / "fixture.flac", bytes);
  return decodeAudio(dir / "fixture.flac");
}

// A sine per channel at 0.8 of full scale, each channel at its own pitch.
std::vector<std::int32_t> tones(std::uint16_t channels, std::uint32_t bits, std::size_t frames) {
  std::vector<std::int32_t> samples;
  // Peak amplitude is 0.8 × 2^(bits−1). For 16 bits that is 0.8 × 32768 = 26214.4, so the rounded
  // samples stay inside the signed range.
  const double peak = 0.8 * std::ldexp(1.0, static_cast<int>(bits) - 1);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      samples.push_back(static_cast<std::int32_t>(std::lround(peak * std::sin(0.01 * (c + 1) * static_cast<double>(i)))));
  return samples;
}

// The expectations show how a depth outside 8..24 is brought into range. A 4-bit stream is shifted
// up by 4 (7 becomes 112). A 32-bit stream is shifted down by 8 with flooring, so 255 gives 0, 256
// gives 1 and −257 gives −2.
TEST(FlacReader, TakesBitsFromStreamInfoClampedTo8Through24) {
  struct Case {
    std::uint32_t stream_bits;
    std::vector<std::int32_t> stored;
    std::uint32_t bits;
    std::vector<std::int32_t> samples;
  };
  const Case cases[] = {
      {4, {7, -8, 1, -1, 0}, 8, {112, -128, 16, -16, 0}},
      {8, {127, -128, 1, -1}, 8, {127, -128, 1, -1}},
      {12, {2047, -2048, 5, -5}, 12, {2047, -2048, 5, -5}},
      {16, {32767, -32768, 1, -1}, 16, {32767, -32768, 1, -1}},
      {24, {8388607, -8388608, 1, -1}, 24, {8388607, -8388608, 1, -1}},
      {32, {2147483647, -2147483647 - 1, 255, 256, -257}, 24, {8388607, -8388608, 0, 1, -2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("stream bits " + std::to_string(c.stream_bits));
    // Each case is a mono stream whose STREAMINFO declares `stream_bits`.
    auto audio = decodeBytes(test::flacStream(1, 44100, c.stream_bits, c.stored));
    ASSERT_TRUE(audio.has_value()) << audio.error();
    EXPECT_EQ(audio->bits, c.bits);
    EXPECT_EQ(audio->sample_rate, 44100u);
    EXPECT_EQ(test::asVector(audio->samples), c.samples);
  }
}

TEST(FlacReader, LayoutFollowsTheChannelCount) {
  // Indexed by channel count minus one: the layout the decoder must report for 1 through 8
  // channels.
  const std::uint32_t layouts[] = {0x1, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
  for (std::uint16_t channels = 1; channels <= 8; ++channels) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    // Each channel holds its own number, so interleaving mistakes show.
    std::vector<std::int32_t> samples;
    // Three frames. Frame f of channel c holds 100·f + c, so frame 2 of channel 5 is 205.
    for (int frame = 0; frame < 3; ++frame)
      for (std::int32_t c = 0; c < channels; ++c) samples.push_back(100 * frame + c);
    auto audio = decodeBytes(test::flacStream(channels, 48000, 16, samples));
    ASSERT_TRUE(audio.has_value()) << audio.error();
    EXPECT_EQ(audio->layout, layouts[channels - 1]);
    EXPECT_EQ(audio->channels, channels);
    EXPECT_EQ(test::asVector(audio->samples), samples);
  }
}

TEST(FlacReader, MatchesTheReferenceDecoder) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t bits;
  };
  // Together the cases cover 8, 16 and 24 bits, and 1, 2 and 6 channels.
  const Case cases[] = {{2, 16}, {6, 24}, {1, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits");
    TempDir dir;
    test::writeFile(dir / "tones.flac", test::flacStream(c.channels, 44100, c.bits, tones(c.channels, c.bits, 5000)));
    test::ProcessOptions options;
    // The reference decoder writes headerless little-endian signed samples. These are read back at
    // bits / 8 bytes each: 2 for 16 bits, 3 for 24 and 1 for 8.
    options.args = {"-d", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                    "-o", (dir / "tones.raw").string(), (dir / "tones.flac").string()};
    auto reference = test::runProcess("/usr/bin/flac", options);
    ASSERT_EQ(reference.status, 0) << reference.err;
    const auto expected = test::rawSamples(test::readFile(dir / "tones.raw"), static_cast<int>(c.bits / 8));

    auto audio = decodeAudio(dir / "tones.flac");
    ASSERT_TRUE(audio.has_value()) << audio.error();
    // 5000 frames of every channel must come out, with none lost or padded at the end.
    EXPECT_EQ(audio->samples.size(), 5000u * c.channels);
    EXPECT_EQ(test::asVector(audio->samples), expected);
  }
}

TEST(FlacReader, RejectsStreamsWithoutAUsableTrack) {
  std::string no_rate = test::flacStream(2, 44100, 16, tones(2, 16, 100));
  // STREAMINFO's 20-bit sample rate starts 10 bytes into the block's data.
  no_rate[18] = 0;
  no_rate[19] = 0;
  // Keeping the low nibble of byte 20 leaves the channel and bit-depth fields intact, so only the
  // rate becomes 0.
  no_rate[20] = static_cast<char>(no_rate[20] & 0x0F);
  struct Case {
    const char* name;
    std::string file;
    std::string reason;
  };
  const Case cases[] = {
      {"sample rate 0", no_rate, "unknown sample rate"},
      {"marker only", "fLaC", "no audio track"},
      {"cut inside STREAMINFO", no_rate.substr(0, 20), "no audio track"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = decodeBytes(c.file);
    ASSERT_FALSE(audio.has_value());
    EXPECT_EQ(audio.error(), c.reason);
  }
}

// libFLAC write callback. It appends each piece the encoder emits to the std::string passed as
// client data and always reports success. The sample and frame counts are ignored.
FLAC__StreamEncoderWriteStatus appendBytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                           uint32_t, uint32_t, void* out) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(buffer), bytes);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// A stream from libFLAC's encoder with settings of the case's choosing.
std::string encodeWith(std::uint16_t channels, std::uint32_t bits, const std::vector<std::int32_t>& samples,
                       const std::function<void(FLAC__StreamEncoder*)>& configure) {
  std::string out;
  // Channel count, depth and rate are fixed before `configure`, and all settings come before
  // init_stream because libFLAC accepts them only while the encoder is uninitialised.
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(encoder, channels);
  FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
  FLAC__stream_encoder_set_sample_rate(encoder, 44100);
  configure(encoder);
  const auto frames = static_cast<std::uint32_t>(samples.size() / channels);
  // The && chain stops at the first failing step. The encoder is deleted on every path, and a
  // failure is recorded by EXPECT_TRUE while whatever bytes were written are still returned.
  bool ok = FLAC__stream_encoder_init_stream(encoder, appendBytes, nullptr, nullptr, nullptr, &out) ==
                FLAC__STREAM_ENCODER_INIT_STATUS_OK &&
            FLAC__stream_encoder_process_interleaved(encoder, samples.data(), frames) &&
            FLAC__stream_encoder_finish(encoder);
  FLAC__stream_encoder_delete(encoder);
  EXPECT_TRUE(ok);
  return out;
}

TEST(FlacReader, KeepsSilentFramesOfAnUndamagedStreamHoweverTheyAreCoded) {
  const std::uint16_t channels = 2;
  // Silence at the start, between tones, in one channel only and at the end,
  // each longer than the largest block below.
  std::vector<std::int32_t> samples(2 * 4608 * channels, 0);
  auto append = [&](const std::vector<std::int32_t>& more) { samples.insert(samples.end(), more.begin(), more.end()); };
  append(tones(channels, 16, 3 * 4608));
  append(std::vector<std::int32_t>(5 * 4608 * channels, 0));
  auto left_only = tones(channels, 16, 3 * 4608);
  // In interleaved stereo the odd indices are the right channel, so only the left channel keeps
  // its tone.
  for (std::size_t i = 1; i < left_only.size(); i += 2) left_only[i] = 0;
  append(left_only);
  append(tones(channels, 16, 1000));
  // The extra 7 frames make the total 16 × 4608 + 1007 = 74735 frames. That is a multiple of none
  // of the block sizes, so the last block is short.
  append(std::vector<std::int32_t>((3 * 4608 + 7) * channels, 0));

  struct Case {
    const char* name;
    std::function<void(FLAC__StreamEncoder*)> configure;
  };
  // Each case codes the silent stretches differently. Where constant subframes are disabled,
  // silence has to be coded as fixed, LPC or verbatim subframes, and a max LPC order of 0 removes
  // LPC as well.
  const Case cases[] = {
      {"level 5", [](FLAC__StreamEncoder* e) { FLAC__stream_encoder_set_compression_level(e, 5); }},
      {"level 0, block 1152", [](FLAC__StreamEncoder* e) {
         FLAC__stream_encoder_set_compression_level(e, 0);
         FLAC__stream_encoder_set_blocksize(e, 1152);
       }},
      {"level 8, block 4608, no constant subframes", [](FLAC__StreamEncoder* e) {
         FLAC__stream_encoder_set_compression_level(e, 8);
         FLAC__stream_encoder_set_blocksize(e, 4608);
         FLAC__stream_encoder_disable_constant_subframes(e, true);
       }},
      {"fixed subframes only", [](FLAC__StreamEncoder* e) {
         FLAC__stream_encoder_set_max_lpc_order(e, 0);
         FLAC__stream_encoder_disable_constant_subframes(e, true);
       }},
      {"verbatim subframes only", [](FLAC__StreamEncoder* e) {
         FLAC__stream_encoder_set_max_lpc_order(e, 0);
         FLAC__stream_encoder_disable_constant_subframes(e, true);
         FLAC__stream_encoder_disable_fixed_subframes(e, true);
       }},
      {"blocks of 256, no stereo decorrelation", [](FLAC__StreamEncoder* e) {
         FLAC__stream_encoder_set_blocksize(e, 256);
         FLAC__stream_encoder_set_do_mid_side_stereo(e, false);
         FLAC__stream_encoder_disable_constant_subframes(e, true);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = decodeBytes(encodeWith(channels, 16, samples, c.configure));
    ASSERT_TRUE(audio.has_value()) << audio.error();
    EXPECT_EQ(test::asVector(audio->samples), samples);
  }
}

TEST(FlacReader, LeavesOutRejectedFramesAndStopsWhereTheDataEnds) {
  const std::uint16_t channels = 2;
  // Six frames of kBlock samples per channel each, used with the frame-boundary arithmetic below.
  const auto samples = tones(channels, 16, 6 * kBlock);
  const std::string whole = test::flacStream(channels, 44100, 16, samples);
  // Frames depend only on their own samples, so the stream of the first k
  // blocks ends where frame k begins.
  auto frameStart = [&](std::size_t k) {
    // Stream size when only the first k blocks are encoded. frameStart(0) is the length of the
    // metadata alone.
    return test::flacStream(channels, 44100, 16, {samples.begin(), samples.begin() + k * kBlock * channels}).size();
  };
  const std::size_t third = frameStart(2), fourth = frameStart(3);
  auto damaged = [&](std::size_t at) {
    std::string bytes = whole;
    // XOR with 0x5A changes four bits of the byte at `at`, so the byte always differs from the
    // original.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    return bytes;
  };
  auto without = [&](std::size_t first_block, std::size_t blocks) {
    // The expected output with `blocks` consecutive blocks from `first_block` removed. For
    // example, without(2, 1) keeps blocks 0, 1, 3, 4 and 5.
    std::vector<std::int32_t> kept(samples.begin(), samples.begin() + first_block * kBlock * channels);
    kept.insert(kept.end(), samples.begin() + (first_block + blocks) * kBlock * channels, samples.end());
    return kept;
  };
  auto damagedTwice = [&](std::size_t first, std::size_t second) {
    std::string bytes = damaged(first);
    bytes[second] = static_cast<char>(bytes[second] ^ 0x5A);
    return bytes;
  };
  // The expected output with two blocks a and b removed, the others kept in order.
  auto withoutTwo = [&](std::size_t a, std::size_t b) {
    std::vector<std::int32_t> kept;
    for (std::size_t block = 0; block < 6; ++block)
      if (block != a && block != b)
        kept.insert(kept.end(), samples.begin() + block * kBlock * channels,
                    samples.begin() + (block + 1) * kBlock * channels);
    return kept;
  };
  const std::size_t first = frameStart(0), second = frameStart(1), fifth = frameStart(4), sixth = frameStart(5);
  // Only the rejected frame is lost: the frame after it comes out whole,
  // although libFLAC 1.4.2 overwrites it with the silence it fills the gap with.
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::int32_t> samples;
  };
  const Case cases[] = {
      {"sync code damaged", damaged(third), without(2, 1)},
      {"frame header damaged", damaged(third + 3), without(2, 1)},
      {"frame body damaged", damaged((third + fourth) / 2), without(2, 1)},
      {"frame CRC damaged", damaged(fourth - 1), without(2, 1)},
      {"first frame damaged", damaged((first + second) / 2), without(0, 1)},
      {"second frame damaged", damaged((second + third) / 2), without(1, 1)},
      {"last frame damaged", damaged((sixth + whole.size()) / 2), without(5, 1)},
      {"two frames apart damaged", damagedTwice((second + third) / 2, (fifth + sixth) / 2), withoutTwo(1, 4)},
      {"two neighbouring frames damaged", damagedTwice((third + fourth) / 2, (fourth + fifth) / 2), without(2, 2)},
      {"cut inside a frame", whole.substr(0, (third + fourth) / 2), without(2, 4)},
      {"cut at a frame boundary", whole.substr(0, fourth), without(3, 3)},
      {"cut right after the metadata", whole.substr(0, frameStart(0)), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = decodeBytes(c.file);
    ASSERT_TRUE(audio.has_value()) << audio.error();
    // Sizes are compared first so that a length mismatch is reported on its own.
    EXPECT_EQ(audio->samples.size(), c.samples.size());
    // Comparing with == inside EXPECT_TRUE makes a failure print "samples differ" rather than both
    // sample vectors.
    EXPECT_TRUE(test::asVector(audio->samples) == c.samples) << "samples differ";
  }
}

}  // namespace
}  // namespace qm
