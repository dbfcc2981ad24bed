/*
 * Tests the alignment estimate between two mono lanes on synthetic 8 kHz signals: seeded noise,
 * low-passed noise, a sine and a lone burst, each shifted, inverted or cut by small helpers. The
 * cases check the lag sign (positive when the lane trails the reference), polarity, the ±2 s
 * search limit, the 1,024-sample minimum and the unclear reasons. They also check that a pair read
 * either way agrees, that batched pairs return in input order, the JSON form of estimates and the
 * 16-bit downmix.
 */
#include "session/alignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace qm {
namespace {

constexpr std::uint32_t kRate = 8000;

using Mono = std::vector<std::int16_t>;

// A seeded generator gives the same samples on every run, so each case's expected lag stays fixed.
Mono noise(std::size_t frames, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> value(-12000, 12000);
  Mono out(frames);
  for (auto& sample : out) sample = static_cast<std::int16_t>(value(generator));
  return out;
}

// Noise through a one-pole low-pass: most of its energy below a few hundred
// hertz, like the bass of a mix, so neighbouring lags correlate strongly.
Mono lowPassedNoise(std::size_t frames, std::uint32_t seed) {
  Mono raw = noise(frames, seed);
  Mono out(frames);
  double state = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    // The filter's gain at zero frequency is 0.05 / (1 - 0.95) = 1, but it averages away most of
    // the ±12000 swing, so the output is scaled by 4.
    state = 0.95 * state + 0.05 * raw[i];
    out[i] = static_cast<std::int16_t>(std::lround(state * 4));
  }
  return out;
}

// At 8000 Hz a 1 kHz sine repeats every 8 samples, so many lags fit equally well; the test expects
// this reported as periodic.
Mono sine(std::size_t frames, double frequency) {
  Mono out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = static_cast<std::int16_t>(
        std::lround(10000 * std::sin(2 * std::numbers::pi * frequency * i / kRate)));
  return out;
}

Mono delayed(const Mono& in, std::size_t frames) {
  Mono out(frames, 0);
  out.insert(out.end(), in.begin(), in.end());
  return out;
}

Mono inverted(Mono in) {
  for (auto& sample : in) sample = static_cast<std::int16_t>(-sample);
  return in;
}

// Drops the first `frames` samples, so the lane's content starts earlier than the reference's,
// which the tests expect as a negative lag.
Mono withoutFirst(const Mono& in, std::size_t frames) { return Mono(in.begin() + frames, in.end()); }

// Silence with a noise burst in its middle: the excerpt must find the burst.
Mono burstIn(std::size_t frames, std::size_t at, std::size_t length) {
  Mono out(frames, 0);
  Mono burst = noise(length, 9);
  std::copy(burst.begin(), burst.end(), out.begin() + at);
  return out;
}

TEST(Alignment, EstimatesTheLagPolarityAndCorrelation) {
  const Mono a = noise(5 * kRate, 1);
  const Mono low = lowPassedNoise(5 * kRate, 2);
  const Mono long_burst = burstIn(45 * kRate, 33 * kRate, 2 * kRate);
  struct Case {
    const char* name;
    Mono reference;
    Mono lane;
    std::uint32_t lane_rate;
    std::string expected;  // "lag polarity" or the unclear reason
  };
  // The lag limits traced: 2 * 8000 = 16000 samples is still found and 16001 is not. A
  // 1,023-sample lane is too short, while a 1,024-sample slice taken from index 7 of the reference
  // gives lag -7. An empty lane and silence give "uncorrelated", not an error.
  const Case cases[] = {
      {"delayed by 1,000 samples", a, delayed(a, 1000), kRate, "1000 1"},
      {"delayed by 37 samples and inverted", a, inverted(delayed(a, 37)), kRate, "37 -1"},
      {"identical", a, a, kRate, "0 1"},
      {"inverted", a, inverted(a), kRate, "0 -1"},
      {"earlier: the lane is the shorter one", a, withoutFirst(a, 500), kRate, "-500 1"},
      {"the reference delayed instead", delayed(a, 1234), a, kRate, "-1234 1"},
      {"low-passed noise delayed by 100 samples", low, delayed(low, 100), kRate, "100 1"},
      {"a lag of exactly 2 s", a, delayed(a, 2 * kRate), kRate, "16000 1"},
      {"a lag of exactly -2 s", delayed(a, 2 * kRate), a, kRate, "-16000 1"},
      {"a lag one sample beyond 2 s", a, delayed(a, 2 * kRate + 1), kRate, "uncorrelated"},
      {"a burst late in a 45 s lane", long_burst, delayed(long_burst, 321), kRate, "321 1"},
      {"uncorrelated noise", a, noise(5 * kRate, 7), kRate, "uncorrelated"},
      {"a pure 1 kHz sine", sine(5 * kRate, 1000), delayed(sine(5 * kRate, 1000), 3), kRate, "periodic"},
      {"different rates", a, a, 2 * kRate, "rates differ"},
      {"digital silence", Mono(kRate, 0), Mono(kRate, 0), kRate, "uncorrelated"},
      {"an empty lane", a, Mono{}, kRate, "uncorrelated"},
      {"a lane of one sample", a, Mono{5}, kRate, "uncorrelated"},
      {"a lane of 1,023 samples", a, Mono(a.begin(), a.begin() + 1023), kRate, "uncorrelated"},
      {"a lane of 1,024 samples", a, Mono(a.begin() + 7, a.begin() + 1031), kRate, "-7 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto estimate = estimateAlignment({"B", c.lane_rate, c.lane, {}}, {"A", kRate, c.reference, {}});
    EXPECT_EQ(estimate.lane, "B");
    EXPECT_EQ(estimate.reference, "A");
    // An unclear estimate has no lag to check, so only its reason is compared. A clear one must
    // also correlate at 0.99 or more and give its lag in milliseconds as samples × 1000 / 8000.
    if (estimate.unclear) {
      EXPECT_EQ(unclearReason(*estimate.unclear), c.expected);
    } else {
      EXPECT_EQ(std::to_string(estimate.lag_samples) + " " + std::to_string(estimate.polarity), c.expected);
      EXPECT_GE(estimate.correlation, 0.99);
      EXPECT_LE(estimate.correlation, 1.0);
      EXPECT_DOUBLE_EQ(estimate.lagMs(), estimate.lag_samples * 1000.0 / kRate);
    }
  }
}

TEST(Alignment, IdenticalLanesCorrelateExactly) {
  const Mono a = noise(3 * kRate, 3);
  auto same = estimateAlignment({"B", kRate, a, {}}, {"A", kRate, a, {}});
  ASSERT_FALSE(same.unclear);
  // This is exact equality, not a tolerance: the same samples on both sides must give a
  // correlation of exactly 1.0.
  EXPECT_EQ(same.correlation, 1.0);
}

// The cache keeps one entry per pair of contents, so an estimate read the
// other way round must be the same one with the lag negated: for lanes of
// equal length, the content digests decide which one is excerpted.
TEST(Alignment, APairReadEitherWayGivesTheSameEstimate) {
  const Mono a = lowPassedNoise(4 * kRate, 5);
  // The edited copy trails by 41 samples, is cut back to the reference's length and has every
  // third sample halved, so the two are equal in length but not identical.
  Mono edited = delayed(a, 41);
  edited.resize(a.size());
  for (std::size_t i = 0; i < edited.size(); i += 3) edited[i] = static_cast<std::int16_t>(edited[i] / 2);
  struct Case {
    const char* name;
    Mono first;
    Mono second;
  } cases[] = {
      {"equal lengths", a, edited},
      {"the second shorter", a, withoutFirst(edited, 300)},
      {"unclear", a, noise(a.size(), 8)},
  };
  const std::string low(64, '1'), high(64, '2');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // backward swaps lane and reference; the lag must flip sign, while polarity, correlation and
    // unclear stay equal.
    for (auto [first_digest, second_digest] : {std::pair{low, high}, std::pair{high, low}}) {
      auto forward = estimateAlignment({"B", kRate, c.second, second_digest}, {"A", kRate, c.first, first_digest});
      auto backward = estimateAlignment({"A", kRate, c.first, first_digest}, {"B", kRate, c.second, second_digest});
      EXPECT_EQ(forward.unclear, backward.unclear);
      EXPECT_EQ(forward.lag_samples, -backward.lag_samples);
      EXPECT_EQ(forward.polarity, backward.polarity);
      EXPECT_EQ(forward.correlation, backward.correlation);
    }
  }
}

TEST(Alignment, EstimatesPairsConcurrentlyInOrder) {
  const Mono a = noise(4 * kRate, 4);
  const Mono b = delayed(a, 10);
  const Mono src = delayed(a, 25);
  // The lags follow from the delays: B trails A by 10; A leads SRC by 25, giving -25; B leads SRC
  // by 25 - 10 = 15, giving -15.
  auto estimates = estimateAlignments({{{"B", kRate, b, {}}, {"A", kRate, a, {}}},
                                       {{"A", kRate, a, {}}, {"SRC", kRate, src, {}}},
                                       {{"B", kRate, b, {}}, {"SRC", kRate, src, {}}}});
  ASSERT_EQ(estimates.size(), 3u);
  EXPECT_EQ(estimates[0].lag_samples, 10);
  EXPECT_EQ(estimates[1].lag_samples, -25);
  EXPECT_EQ(estimates[2].lag_samples, -15);
  EXPECT_EQ(estimates[2].lane + estimates[2].reference, "BSRC");
}

TEST(Alignment, WritesEachPairAsAClearOrUnclearEntry) {
  AlignmentEstimate clear;
  clear.lane = "B";
  clear.reference = "A";
  clear.lag_samples = -1024;
  clear.sample_rate = 44100;
  clear.polarity = -1;
  clear.correlation = 0.75;
  AlignmentEstimate unclear;
  unclear.lane = "A";
  unclear.reference = "SRC";
  unclear.unclear = AlignmentUnclear::RatesDiffer;
  // lag_ms is -1024 * 1000 / 44100 = -23.2199...; the unclear entry carries only lane, reference
  // and its reason, with no figures.
  EXPECT_EQ(compactJson(alignmentJson({clear, unclear})),
            R"([{"correlation":0.75,"lag_ms":-23.219954648526077,"lag_samples":-1024,"lane":"B",)"
            R"("polarity":-1,"reference":"A"},{"lane":"A","reference":"SRC","unclear":"rates differ"}])");
  EXPECT_EQ(compactJson(alignmentJson({})), "[]");
}

TEST(Alignment, DownmixesToSixteenBitsKeepingQuietLanesWhole) {
  struct Case {
    const char* name;
    DecodedAudio audio;
    Mono expected;
  };
  // Builds a lane of the given channel count and bit depth at 8 kHz from interleaved samples, so
  // {1, 1, 5} in stereo is one whole frame (sum 2) plus a leftover sample.
  const auto audio = [](std::uint16_t channels, std::uint32_t bits, std::vector<std::int32_t> samples) {
    DecodedAudio out;
    out.channels = channels;
    out.bits = bits;
    out.sample_rate = kRate;
    out.samples.assign(samples.begin(), samples.end());
    return out;
  };
  // The sums are shifted right together. 32767 + 32767 = 65534 exceeds 16 bits, so the whole lane
  // loses one bit and 1 + 2 = 3 becomes 1; the opposite-channel sums 0 and 1024 fit, so they stay.
  // For 24 bits, 8388607 >> 8 = 32767, while a quiet 1000 is kept.
  const Case cases[] = {
      {"16-bit stereo sums its channels and halves", audio(2, 16, {32767, 32767, -32768, -32768, 1, 2}),
       {32767, -32768, 1}},
      {"16-bit stereo of opposite channels", audio(2, 16, {32767, -32767, 1000, 24}), {0, 1024}},
      {"16-bit mono is unchanged", audio(1, 16, {-32768, 0, 32767}), {-32768, 0, 32767}},
      {"quiet 24-bit keeps its values", audio(1, 24, {1000, -1000}), {1000, -1000}},
      {"full-scale 24-bit is shifted", audio(1, 24, {8388607, -8388608, 256}), {32767, -32768, 1}},
      {"no channels", audio(0, 16, {}), {}},
      {"a partial last frame is dropped", audio(2, 16, {1, 1, 5}), {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mono = monoDownmix(c.audio);
    EXPECT_EQ(Mono(mono.begin(), mono.end()), c.expected);
  }
}

}  // namespace
}  // namespace qm
