/*
 * Checks measureIntegratedLoudness against known BS.1770 readings and per-position channel
 * weights, and checks computeLoudnessMatch against hand-worked gains. Every measurement gets its
 * input from sine, whose bitmask picks the active channel indices. One generator therefore covers
 * the level, position, low-frequency and gating cases, and each reading is compared with an
 * absolute target, with a mono front-left reference, or with kNoReading.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "session/session.h"

namespace qm {
namespace {

// The reading for audio with no block above the absolute gate; -infinity equals itself, so tests
// compare it with EXPECT_EQ.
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
  // 8388607 is the largest 24-bit sample and the measurer divides by 2^23, so 0 dBFS maps to just
  // under 1.0; -20 dBFS gives an amplitude of about 838861.
  const double amplitude = std::pow(10.0, peak_dbfs / 20.0) * 8388607.0;
  audio.samples.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    auto value = static_cast<std::int32_t>(
        std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0)));
    // Bit c of active picks channel index c, not a layout bit: with layout 0x101 and active 1 <<
    // 1, the tone lands on the channel mapped to layout bit 8.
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

// One active channel per case, measured against the same sine on front left:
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
  // Mono front left has weight 1.0, so subtracting this reading leaves each case's channel weight
  // in dB.
  auto reference = measureIntegratedLoudness(sine(-20.0, 3.0, 1, 0x1, 0x1));
  ASSERT_TRUE(reference.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lufs = measureIntegratedLoudness(sine(-20.0, 3.0, c.channels, c.layout, c.active));
    ASSERT_TRUE(lufs.has_value()) << lufs.error();
    // A channel mapped to a low-frequency bit is set unused, so a tone only there leaves nothing
    // to measure.
    if (std::isnan(c.offset_db)) {
      EXPECT_EQ(*lufs, kNoReading);
    } else {
      EXPECT_NEAR(*lufs - *reference, c.offset_db, 0.01);
    }
  }
}

// The LFE channel of a 5.1 mix carries a loud tone that must not move the reading.
TEST(MeasureIntegratedLoudness, IgnoresLfeInFiveOne) {
  // Channel index 3 sits on bit 3 of layout 0x3F, the low-frequency position; 0b110111 leaves it
  // silent and 0b111111 puts the same tone there.
  auto without = measureIntegratedLoudness(sine(-20.0, 3.0, 6, 0x3F, 0b110111));
  auto with = measureIntegratedLoudness(sine(-20.0, 3.0, 6, 0x3F, 0b111111));
  ASSERT_TRUE(without.has_value() && with.has_value());
  EXPECT_EQ(*with, *without);
}

TEST(MeasureIntegratedLoudness, ReportsNoReadingOrFailure) {
  DecodedAudio no_channels;
  no_channels.sample_rate = 48000;
  // A valid stereo tone with only its rate zeroed, so creating the meter is the only step that can
  // fail; the full message is matched.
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
    // Silence, 0.3 s (under one 400 ms gating block) and zero frames all succeed with -infinity;
    // zero frames skip the chunk loop entirely.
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

// Worked case "with source": the quietest finite reading is SRC at -23, so A gets -23 - (-14) =
// -9, B gets -3 and SRC gets 0. Gated lanes keep 0 and stay out of the reference.
TEST(ComputeLoudnessMatch, AttenuatesToTheQuietestFiniteLane) {
  struct Case {
    const char* name;
    double a, b;
    std::optional<double> src;
    double gain_a, gain_b;
    std::optional<double> gain_src;
  } cases[] = {
      {"A louder", -14, -20, std::nullopt, -6, 0, std::nullopt},
      {"B louder", -20, -14, std::nullopt, 0, -6, std::nullopt},
      {"with source", -14, -20, -23, -9, -3, 0},
      {"A silent", kNoReading, -20, std::nullopt, 0, 0, std::nullopt},
      {"both silent", kNoReading, kNoReading, std::nullopt, 0, 0, std::nullopt},
      {"silent source", -14, -20, kNoReading, -6, 0, 0},
      {"equal", -18.5, -18.5, std::nullopt, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoudnessMatch match = computeLoudnessMatch(c.a, c.b, c.src);
    EXPECT_TRUE(match.enabled);
    EXPECT_EQ(match.a.measured_lufs, c.a);
    EXPECT_EQ(match.b.measured_lufs, c.b);
    EXPECT_EQ(match.a.gain_db, c.gain_a);
    EXPECT_EQ(match.b.gain_db, c.gain_b);
    // The reference lane's gain is min(0.0, 0.0); this check rejects -0.0, which EXPECT_EQ against
    // 0 cannot tell apart.
    EXPECT_FALSE(std::signbit(match.a.gain_db) && match.a.gain_db == 0) << "negative zero";
    // src is present whenever src_lufs was given, even as -infinity, as in the silent-source case.
    ASSERT_EQ(match.src.has_value(), c.gain_src.has_value());
    if (match.src) {
      EXPECT_EQ(match.src->gain_db, *c.gain_src);
    }
  }
}

}  // namespace
}  // namespace qm
