#include "analysis/loudness_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "audio/audio_decoder.h"
#include "test_support.h"
#include "whole_lane.h"

namespace qm {
namespace {

// Noise with a slow swell, so that both gates have work: stereo 16-bit at
// 44.1 kHz, long enough for several meter chunks and a short last one.
std::vector<std::int32_t> swellingNoise(std::size_t frames) {
  std::vector<std::int32_t> samples(frames * 2);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    double envelope = 0.05 + 0.5 * (1 + std::sin(static_cast<double>(i) / 200000.0));
    double noise = static_cast<double>(static_cast<std::int32_t>(state) >> 16) / 32768.0;
    samples[i] = static_cast<std::int32_t>(std::lround(noise * envelope * 32767.0));
  }
  return samples;
}

// However the samples arrive (decoder blocks, FLAC frames, cuts inside a
// frame), the reading is the very same double as one pass over the lane.
TEST(LoudnessMeter, PiecesReadExactlyAsTheWhole) {
  const auto samples = swellingNoise(44100 * 7 + 123);
  LoudnessMeter whole(2, 44100, 0x3, 16);
  whole.add(samples);
  auto expected = whole.finish();
  ASSERT_TRUE(expected.has_value()) << expected.error();
  ASSERT_TRUE(std::isfinite(*expected));

  struct Case {
    const char* name;
    std::vector<std::size_t> pieces;  // sample counts, repeated until the end
  } cases[] = {{"FLAC blocks", {4096 * 2}},
               {"odd sample counts, frames split", {1, 3, 7919, 16384 * 2 + 1}},
               {"one chunk exactly", {16384 * 2}},
               {"larger than a chunk", {100000}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoudnessMeter meter(2, 44100, 0x3, 16);
    std::size_t at = 0;
    for (std::size_t k = 0; at < samples.size(); ++k) {
      std::size_t take = std::min(c.pieces[k % c.pieces.size()], samples.size() - at);
      meter.add(std::span(samples).subspan(at, take));
      at += take;
    }
    auto lufs = meter.finish();
    ASSERT_TRUE(lufs.has_value()) << lufs.error();
    EXPECT_EQ(*lufs, *expected);
  }
}

TEST(LoudnessMeter, SetupFailuresComeAtTheEnd) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t rate;
    std::string expected;
  } cases[] = {{"no channels", 0, 48000, "no channels"},
               {"no rate", 2, 0, "loudness meter: cannot create a meter for 2 channels at 0 Hz"}};
  const std::vector<std::int32_t> samples(4096, 1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoudnessMeter meter(c.channels, c.rate, 0x3, 16);
    meter.add(samples);
    auto lufs = meter.finish();
    ASSERT_FALSE(lufs.has_value());
    EXPECT_EQ(lufs.error(), c.expected);
  }
}

constexpr double kNoReading = -std::numeric_limits<double>::infinity();

// A 1 kHz sine whose peak is `peak_dbfs` below full scale, in the channels
// whose index bit is set in `active`, 24-bit at 48 kHz.
DecodedAudio sine(double peak_dbfs, double seconds, std::uint16_t channels, std::uint32_t layout,
                  std::uint32_t active) {
  DecodedAudio audio;
  audio.sample_rate = 48000;
  audio.bits = 24;
  audio.channels = channels;
  audio.layout = layout;
  const auto frames = static_cast<std::size_t>(seconds * audio.sample_rate);
  const double amplitude = std::pow(10.0, peak_dbfs / 20.0) * 8388607.0;
  audio.samples.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    auto value = static_cast<std::int32_t>(
        std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0)));
    for (std::uint16_t c = 0; c < channels; ++c) audio.samples.push_back(active >> c & 1 ? value : 0);
  }
  return audio;
}

// EBU Tech 3341 cases 1 and 2: a stereo 1 kHz sine whose peak in each channel
// is -23 (-33) dBFS reads -23.0 (-33.0) LUFS +- 0.1 LU.
TEST(MeasureIntegratedLoudness, MatchesTech3341StereoSines) {
  struct Case {
    double peak_dbfs;
    double expected_lufs;
  } cases[] = {{-23.0, -23.0}, {-33.0, -33.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peak_dbfs);
    auto lufs = measureIntegratedLoudness(sine(c.peak_dbfs, 20.0, 2, 0x3, 0x3));
    ASSERT_TRUE(lufs.has_value()) << lufs.error();
    EXPECT_NEAR(*lufs, c.expected_lufs, 0.1);
  }
}

// One active channel per case, measured against the same sine on the front
// left of a stereo pair:
// LFE positions do not count, surround and side positions weigh 1.41 (+1.49 dB).
TEST(MeasureIntegratedLoudness, WeighsChannelsByPosition) {
  const double surround = 10.0 * std::log10(1.41);
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t layout;
    std::uint32_t active;  // channel index bits
    double offset_db;      // NaN: no reading at all
  } cases[] = {
      {"5.1 front left", 6, 0x3F, 1 << 0, 0.0},
      {"5.1 centre", 6, 0x3F, 1 << 2, 0.0},
      {"5.1 low frequency", 6, 0x3F, 1 << 3, NAN},
      {"5.1 back left", 6, 0x3F, 1 << 4, surround},
      {"5.1 back right", 6, 0x3F, 1 << 5, surround},
      {"7.1 side left", 8, 0x63F, 1 << 6, surround},
      {"7.1 side right", 8, 0x63F, 1 << 7, surround},
      {"back centre", 2, 0x101, 1 << 1, 0.0},
      {"top centre", 2, 0x801, 1 << 1, 0.0},
      {"front right high", 2, 0x1000001, 1 << 1, 0.0},
      {"second low frequency", 2, 0x2000001, 1 << 1, NAN},
  };
  auto reference = measureIntegratedLoudness(sine(-20.0, 3.0, 2, 0x3, 0x1));
  ASSERT_TRUE(reference.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lufs = measureIntegratedLoudness(sine(-20.0, 3.0, c.channels, c.layout, c.active));
    ASSERT_TRUE(lufs.has_value()) << lufs.error();
    if (std::isnan(c.offset_db)) {
      EXPECT_EQ(*lufs, kNoReading);
    } else {
      EXPECT_NEAR(*lufs - *reference, c.offset_db, 0.01);
    }
  }
}

// A mono lane is heard on both speakers: it reads as the same signal on both
// channels of a stereo pair does, 3.01 dB above that signal on one channel,
// whatever position its layout names. A lone LFE channel still does not count.
TEST(MeasureIntegratedLoudness, MeasuresMonoAsDualMono) {
  auto stereo = measureIntegratedLoudness(sine(-20.0, 3.0, 2, 0x3, 0x3));
  auto one_side = measureIntegratedLoudness(sine(-20.0, 3.0, 2, 0x3, 0x1));
  ASSERT_TRUE(stereo.has_value() && one_side.has_value());
  EXPECT_NEAR(*stereo - *one_side, 10.0 * std::log10(2.0), 0.01);
  struct Case {
    const char* name;
    std::uint32_t layout;
    double expected;
  } cases[] = {{"front centre", 0x4, *stereo}, {"front left", 0x1, *stereo}, {"LFE", 0x8, kNoReading}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mono = measureIntegratedLoudness(sine(-20.0, 3.0, 1, c.layout, 0x1));
    ASSERT_TRUE(mono.has_value()) << mono.error();
    if (std::isinf(c.expected))
      EXPECT_EQ(*mono, c.expected);
    else
      EXPECT_NEAR(*mono, c.expected, 0.01);
  }
}

// Cross-check with ffmpeg's ebur128 filter on the mono file duplicated to
// stereo, which is how it plays.
TEST(MeasureIntegratedLoudness, MonoAgreesWithFfmpegOnTheFileDuplicatedToStereo) {
  test::TempDir dir;
  struct Case {
    const char* name;
    double seconds, frequency, amplitude;
  } cases[] = {{"quiet 1 kHz", 5.0, 1000.0, 0.05}, {"loud 100 Hz", 4.0, 100.0, 0.7}, {"8 kHz", 3.0, 8000.0, 0.3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "mono.wav";
    test::writeFile(path, test::wavSine(44100, c.seconds, c.frequency, c.amplitude, 1));
    auto audio = decodeAudio(path);
    ASSERT_TRUE(audio.has_value()) << audio.error();
    auto lufs = measureIntegratedLoudness(*audio);
    ASSERT_TRUE(lufs.has_value()) << lufs.error();
    test::ProcessOptions options;
    options.args = {"-nostats", "-hide_banner", "-i", path.string(), "-af", "pan=stereo|c0=c0|c1=c0,ebur128",
                    "-f", "null", "-"};
    const auto ffmpeg = test::runProcess("/usr/bin/ffmpeg", options);
    ASSERT_EQ(ffmpeg.status, 0) << ffmpeg.err;
    // The summary's "I:         -23.0 LUFS", to one decimal.
    const auto summary = ffmpeg.err.rfind("Integrated loudness:");
    ASSERT_NE(summary, std::string::npos) << ffmpeg.err;
    const auto at = ffmpeg.err.find("I:", summary);
    ASSERT_NE(at, std::string::npos);
    const double reference = std::stod(ffmpeg.err.substr(at + 2));
    EXPECT_NEAR(*lufs, reference, 0.1);
  }
}

// The LFE channel of a 5.1 mix carries a loud tone that must not move the reading.
TEST(MeasureIntegratedLoudness, IgnoresLfeInFiveOne) {
  auto without = measureIntegratedLoudness(sine(-20.0, 3.0, 6, 0x3F, 0b110111));
  auto with = measureIntegratedLoudness(sine(-20.0, 3.0, 6, 0x3F, 0b111111));
  ASSERT_TRUE(without.has_value() && with.has_value());
  EXPECT_EQ(*with, *without);
}

TEST(MeasureIntegratedLoudness, ReportsNoReadingOrFailure) {
  DecodedAudio no_channels;
  no_channels.sample_rate = 48000;
  DecodedAudio no_rate = sine(-20.0, 1.0, 2, 0x3, 0x3);
  no_rate.sample_rate = 0;
  struct Case {
    const char* name;
    DecodedAudio audio;
    std::string expected_error;  // empty: succeeds with no reading
  } cases[] = {
      {"digital silence", sine(-20.0, 2.0, 2, 0x3, 0), ""},
      {"shorter than one gating block", sine(-20.0, 0.3, 2, 0x3, 0x3), ""},
      {"no samples", sine(-20.0, 0.0, 2, 0x3, 0x3), ""},
      {"no channels", no_channels, "no channels"},
      {"no sample rate", no_rate, "loudness meter: cannot create a meter for 2 channels at 0 Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lufs = measureIntegratedLoudness(c.audio);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(lufs.has_value()) << lufs.error();
      EXPECT_EQ(*lufs, kNoReading);
    } else {
      ASSERT_FALSE(lufs.has_value());
      EXPECT_EQ(lufs.error(), c.expected_error);
    }
  }
}

}  // namespace
}  // namespace qm
