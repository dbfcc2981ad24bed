/*
 * Tests the alignment estimator on synthetic mono signals whose true lag and polarity are known by
 * construction: noise, filtered noise, sines, click trains and a melody, then delayed, inverted,
 * cut or band-limited by small helpers. Each table case passes a pair as (lane, reference) to
 * estimateAlignment and compares "lag polarity", or the unclear reason, as one string, so one
 * mismatch shows both. One test runs numpy once over every case in a child Python process and
 * checks the estimates against its peaks, matched by case order. Other tests check exact
 * correlation for identical lanes, symmetry when a pair is read either way, pair order from the
 * concurrent estimator, and the 16-bit downmix.
 */
#include "analysis/alignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <numbers>
#include <random>
#include <sstream>

#include "audio/audio_decoder.h"
#include "test_support.h"
#include "whole_lane.h"

namespace qm {
namespace {

// At this rate ±2 s is ±16,000 samples, which is why the boundary cases use 16000 and 16001.
constexpr std::uint32_t kRate = 8000;

using Mono = std::vector<std::int16_t>;

// A fixed seed makes every fixture reproducible, and values within ±12000 keep the negation in
// inverted() inside the int16 range.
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
    // The state is a weighted average of raw values, so it stays within ±12000; the averaging
    // lowers the level, and the ×4 below raises it again.
    state = 0.95 * state + 0.05 * raw[i];
    out[i] = static_cast<std::int16_t>(std::lround(state * 4));
  }
  return out;
}

// At 1 kHz and 8 kHz one period is 8 samples, so lags 8 apart correlate equally and no single peak
// exists.
Mono sine(std::size_t frames, double frequency) {
  Mono out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = static_cast<std::int16_t>(
        std::lround(10000 * std::sin(2 * std::numbers::pi * frequency * i / kRate)));
  return out;
}

// Prepends zeros, so the lane grows by `frames` and its content occurs later: a positive lag of
// exactly `frames`.
Mono delayed(const Mono& in, std::size_t frames) {
  Mono out(frames, 0);
  out.insert(out.end(), in.begin(), in.end());
  return out;
}

Mono inverted(Mono in) {
  for (auto& sample : in) sample = static_cast<std::int16_t>(-sample);
  return in;
}

// Dropping the leading frames makes the content occur earlier and the lane shorter;
// withoutFirst(a, 500) is expected at -500.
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
  // 45 s with the burst at 33 to 35 s, so an excerpt taken only from the start would find silence
  // there.
  const Mono long_burst = burstIn(45 * kRate, 33 * kRate, 2 * kRate);
  struct Case {
    const char* name;
    Mono reference;
    Mono lane;
    std::uint32_t lane_rate;
    std::string expected;  // "lag polarity" or the unclear reason
  };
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
      {"a lag one sample beyond 2 s", a, delayed(a, 2 * kRate + 1), kRate, "beyond the search range"},
      {"a lag one sample before -2 s", delayed(a, 2 * kRate + 1), a, kRate, "beyond the search range"},
      {"a burst late in a 45 s lane", long_burst, delayed(long_burst, 321), kRate, "321 1"},
      {"uncorrelated noise", a, noise(5 * kRate, 7), kRate, "uncorrelated"},
      {"a pure 1 kHz sine", sine(5 * kRate, 1000), delayed(sine(5 * kRate, 1000), 3), kRate, "periodic"},
      {"different rates", a, a, 2 * kRate, "rates differ"},
      {"digital silence", Mono(kRate, 0), Mono(kRate, 0), kRate, "uncorrelated"},
      {"an empty lane", a, Mono{}, kRate, "uncorrelated"},
      {"a lane of one sample", a, Mono{5}, kRate, "uncorrelated"},
      {"a lane of 63 samples", a, Mono(a.begin() + 7, a.begin() + 70), kRate, "uncorrelated"},
      {"a lane of 64 samples against one of 100", Mono(a.begin(), a.begin() + 100), Mono(a.begin() + 7, a.begin() + 71),
       kRate, "-7 1"},
      {"a lane of 1,023 samples", a, Mono(a.begin() + 7, a.begin() + 1030), kRate, "-7 1"},
      {"a lane of 1,024 samples", a, Mono(a.begin() + 7, a.begin() + 1031), kRate, "-7 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lane comes first and the reference second; the empty content digests leave the excerpt
    // choice to the lengths.
    const auto estimate = estimateAlignment({"B", c.lane_rate, c.lane, {}}, {"A", kRate, c.reference, {}});
    EXPECT_EQ(estimate.lane, "B");
    EXPECT_EQ(estimate.reference, "A");
    if (estimate.unclear) {
      EXPECT_EQ(unclearReason(*estimate.unclear), c.expected);
    } else {
      EXPECT_EQ(std::to_string(estimate.lag_samples) + " " + std::to_string(estimate.polarity), c.expected);
      // Every clear case here is an exact or inverted copy, so its normalised peak must be near 1
      // and never above it.
      EXPECT_GE(estimate.correlation, 0.99);
      EXPECT_LE(estimate.correlation, 1.0);
      // For example a lag of 1000 samples at 8000 Hz is 125 ms.
      EXPECT_DOUBLE_EQ(estimate.lagMs(), estimate.lag_samples * 1000.0 / kRate);
    }
  }
}

// Fixtures at 44.1 kHz, where ±2 s is ±88,200 samples.
constexpr std::uint32_t kCdRate = 44100;
constexpr std::int64_t kCdMaxLag = 2 * kCdRate;

// A two-pole Butterworth low-pass (RBJ biquad) at `cutoff` Hz, `passes` times:
// band-limited copies as an equaliser or a lossy codec leaves them.
Mono lowPassed(const Mono& in, double cutoff, int passes) {
  // RBJ cookbook coefficients for Q = 1/sqrt(2), each divided by a0 so the recursion needs no
  // division.
  const double w0 = 2 * std::numbers::pi * cutoff / kCdRate;
  const double alpha = std::sin(w0) / std::sqrt(2.0), c = std::cos(w0), a0 = 1 + alpha;
  const double b0 = (1 - c) / 2 / a0, b1 = (1 - c) / a0, a1 = -2 * c / a0, a2 = (1 - alpha) / a0;
  std::vector<double> signal(in.begin(), in.end());
  for (int pass = 0; pass < passes; ++pass) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (auto& value : signal) {
      // For this low-pass b2 equals b0, so b0 weights both the current input and the one two
      // samples back.
      const double y = b0 * value + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
      // Shift the two-sample input and output histories before the next sample.
      x2 = x1, x1 = value, y2 = y1, y1 = y;
      value = y;
    }
  }
  Mono out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i)
    out[i] = static_cast<std::int16_t>(std::clamp(std::lround(signal[i]), -32768L, 32767L));
  return out;
}

// The same forwards and then backwards, as a linear-phase filter would: a
// band-limited copy without the filter's delay.
Mono zeroPhaseLowPassed(const Mono& in, double cutoff) {
  // Filtering forward, then again over the reversed signal, cancels the phase delay, so the
  // expected lag stays 0 while the magnitude response is applied twice.
  Mono forward = lowPassed(in, cutoff, 1);
  std::reverse(forward.begin(), forward.end());
  Mono both = lowPassed(forward, cutoff, 1);
  std::reverse(both.begin(), both.end());
  return both;
}

Mono withOffset(Mono in, int offset) {
  // Halving first keeps noise within ±12000 plus an offset such as 11000 inside int16: 5000 to
  // 17000, a large DC level both lanes share though their noise is unrelated.
  for (auto& sample : in) sample = static_cast<std::int16_t>(std::clamp(sample / 2 + offset, -32768, 32767));
  return in;
}

// Cuts the tail, so a delayed copy returns to the reference's length and the overlap shrinks by
// the delay.
Mono truncated(Mono in, std::size_t frames) {
  in.resize(frames);
  return in;
}

// Notes of a quarter second with a few harmonics and no noise: tonal, yet
// never repeating within the search range.
Mono melody(std::size_t frames) {
  const double notes[] = {220.0, 261.63, 329.63, 293.66, 392.0, 349.23, 246.94, 440.0, 196.0, 311.13, 277.18};
  Mono out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // The note changes every 11,025 samples, and the 11 notes repeat only after 121,275 samples,
    // more than the 88,200 of the search range.
    const double f = notes[(i / (kCdRate / 4)) % std::size(notes)];
    const double t = static_cast<double>(i) / kCdRate;
    double value = 0;
    // Harmonics 1 to 4 at 1/h give a peak of at most 6000 × 2.083, about 12,500, well inside
    // int16.
    for (int h = 1; h <= 4; ++h) value += std::sin(2 * std::numbers::pi * f * h * t) / h;
    out[i] = static_cast<std::int16_t>(std::lround(6000 * value));
  }
  return out;
}

// A period of 441 samples is 10 ms at 44.1 kHz, so lags 441 apart look alike and the estimate must
// be "periodic".
Mono clickTrain(std::size_t frames, std::size_t period) {
  Mono out(frames, 0);
  for (std::size_t i = 0; i < frames; i += period) out[i] = 20000;
  return out;
}

Mono cdSine(std::size_t frames, double frequency) {
  Mono out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = static_cast<std::int16_t>(std::lround(10000 * std::sin(2 * std::numbers::pi * frequency * i / kCdRate)));
  return out;
}

// The bundled example clip's mono downmix.
Mono exampleClip() {
  auto audio = decodeAudio(std::filesystem::path(QM_SOURCE_DIR) / "examples" / "clip-a.wav");
  // An empty result is caught by the ASSERT_FALSE in the test that uses it.
  if (!audio) return {};
  auto mono = monoDownmix(*audio);
  return Mono(mono.begin(), mono.end());
}

// numpy's answer (tests/reference/cross_correlation.py) for each pair as
// (reference, lane): the lag of the largest |correlation| at any lag, and
// that correlation. One run for all pairs: numpy takes a while to start.
struct ReferencePeak {
  std::int64_t lag = 0;
  double correlation = 0;
};

// Each pair is written as two raw files and passed as arguments in the order reference0 lane0
// reference1 lane1 and so on; the script's standard output is read back as one lag and one
// correlation per pair.
std::vector<ReferencePeak> numpyPeaks(const std::vector<std::pair<const Mono*, const Mono*>>& pairs) {
  const test::TempDir dir;
  const auto raw = [](const Mono& samples) {
    std::string bytes;
    for (auto sample : samples) {
      // The unsigned cast keeps the two's-complement bits; the low byte is written first, so the
      // files are little-endian 16-bit.
      const auto value = static_cast<std::uint16_t>(sample);
      bytes.push_back(static_cast<char>(value & 0xFF));
      bytes.push_back(static_cast<char>(value >> 8));
    }
    return bytes;
  };
  test::ProcessOptions options;
  options.args = {std::string(QM_SOURCE_DIR) + "/tests/reference/cross_correlation.py"};
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    for (const auto& [side, samples] : {std::pair{"reference", pairs[i].first}, std::pair{"lane", pairs[i].second}}) {
      const auto path = dir / (side + std::to_string(i) + ".raw");
      test::writeFile(path, raw(*samples));
      options.args.push_back(path.string());
    }
  }
  // Five minutes, as one run covers every pair at 44.1 kHz.
  options.timeout = std::chrono::milliseconds(300000);
  const auto result = test::runProcess("/usr/bin/python3", options);
  EXPECT_EQ(result.status, 0) << result.err;
  std::istringstream out(result.out);
  std::vector<ReferencePeak> peaks;
  ReferencePeak peak;
  while (out >> peak.lag >> peak.correlation) peaks.push_back(peak);
  return peaks;
}

TEST(Alignment, AgreesWithAnIndependentCrossCorrelation) {
  const Mono a = noise(5 * kCdRate, 11);
  // 3 s is 132,300 samples; half of that, 66,150, is the largest lag whose overlap still covers
  // half the shorter lane.
  const Mono short_a = noise(3 * kCdRate, 12);  // half-overlap bound: 66,150
  const Mono low500 = lowPassed(a, 500, 2);
  const Mono clip = exampleClip();
  ASSERT_FALSE(clip.empty());
  struct Case {
    std::string name;
    Mono reference;
    Mono lane;
    std::string expected;  // "lag polarity" or the unclear reason
  };
  std::vector<Case> cases = {
      {"lag 1", a, delayed(a, 1), "1 1"},
      {"lag 37, inverted", a, inverted(delayed(a, 37)), "37 -1"},
      {"lag 1,000", a, delayed(a, 1000), "1000 1"},
      {"lag -500", a, withoutFirst(a, 500), "-500 1"},
      {"lag 44,100", a, delayed(a, 44100), "44100 1"},
      {"lag 88,200", a, delayed(a, 88200), "88200 1"},
      {"lag -88,200", delayed(a, 88200), a, "-88200 1"},
      {"3 s, lag 66,150", short_a, truncated(delayed(short_a, 66150), short_a.size()), "66150 1"},
      {"tonal without noise, lag 1,000", melody(5 * kCdRate), delayed(melody(5 * kCdRate), 1000), "1000 1"},
      {"example clip through a 2 kHz low-pass", clip, zeroPhaseLowPassed(clip, 2000), "0 1"},
      {"example clip through a 1 kHz low-pass, lag 3,000", clip, delayed(zeroPhaseLowPassed(clip, 1000), 3000),
       "3000 1"},
      {"pure 1 kHz sine, lag 3", cdSine(5 * kCdRate, 1000), delayed(cdSine(5 * kCdRate, 1000), 3), "periodic"},
      {"click train every 441 samples, lag 123", clickTrain(5 * kCdRate, 441), delayed(clickTrain(5 * kCdRate, 441), 123),
       "periodic"},
      {"unrelated noise with DC offsets", withOffset(a, 11000), withOffset(noise(5 * kCdRate, 13), 9800),
       "uncorrelated"},
      {"lane of 200 frames, lag -5", Mono(a.begin(), a.begin() + 400), Mono(a.begin() + 5, a.begin() + 205), "-5 1"},
  };
  for (const double cutoff : {500.0, 1000.0, 2000.0})
    for (const int passes : {1, 2})
      cases.push_back({std::to_string(static_cast<int>(cutoff)) + " Hz low-pass, " + std::to_string(12 * passes) +
                           " dB/octave, lag 1,000",
                       lowPassed(a, cutoff, passes), delayed(lowPassed(a, cutoff, passes), 1000), "1000 1"});
  // Five lags just past each bound, both ways, check that a peak one sample outside ±2 s is never
  // clipped to the bound.
  for (std::int64_t beyond = kCdMaxLag + 1; beyond <= kCdMaxLag + 5; ++beyond) {
    const auto frames = static_cast<std::size_t>(beyond);
    cases.push_back({"lag " + std::to_string(beyond), a, delayed(a, frames), "beyond the search range"});
    cases.push_back({"lag -" + std::to_string(beyond), delayed(a, frames), a, "beyond the search range"});
  }
  // Past 66,150 the truncated lanes overlap by less than half their length, so these lags must be
  // reported as beyond.
  for (const std::size_t lag : {66151, 66152, 66153, 66154})
    cases.push_back({"3 s, lag " + std::to_string(lag), short_a, truncated(delayed(short_a, lag), short_a.size()),
                     "beyond the search range"});
  // Low-passed noise has a wide peak, so lags just inside the bound also correlate strongly; the
  // estimate must still say beyond rather than report one of them.
  cases.push_back({"500 Hz low-pass, lag 88,203", low500, delayed(low500, 88203), "beyond the search range"});
  cases.push_back({"500 Hz low-pass, 3 s, lag 66,152", truncated(low500, 3 * kCdRate),
                   truncated(delayed(low500, 66152), 3 * kCdRate), "beyond the search range"});

  std::vector<std::pair<const Mono*, const Mono*>> pairs;
  for (const auto& c : cases) pairs.emplace_back(&c.reference, &c.lane);
  const auto references = numpyPeaks(pairs);
  ASSERT_EQ(references.size(), cases.size());
  // The table is printed for every case so the numpy figures can be read beside the estimates.
  std::printf("%-48s %10s %8s   %s\n", "case", "numpy lag", "numpy r", "estimate");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto estimate = estimateAlignment({"B", kCdRate, c.lane, {}}, {"A", kCdRate, c.reference, {}});
    const ReferencePeak* reference = &references[i];
    const std::string got = estimate.unclear
                                ? unclearReason(*estimate.unclear)
                                : std::to_string(estimate.lag_samples) + " " + std::to_string(estimate.polarity);
    std::printf("%-48s %10lld %8.3f   %s\n", c.name.c_str(), static_cast<long long>(reference->lag),
                reference->correlation, got.c_str());
    EXPECT_EQ(got, c.expected);
    if (!estimate.unclear) {
      // A clear estimate must land on numpy's lag exactly and match its correlation to 1e-4.
      EXPECT_EQ(estimate.lag_samples, reference->lag);
      EXPECT_EQ(estimate.polarity, reference->correlation < 0 ? -1 : 1);
      EXPECT_NEAR(estimate.correlation, std::fabs(reference->correlation), 1e-4);
    } else if (*estimate.unclear == AlignmentUnclear::BeyondRange) {
      // numpy's peak lies where no lag may be reported: past ±2 s, or where
      // less than half the shorter lane overlaps.
      const auto lane_frames = static_cast<std::int64_t>(c.lane.size());
      const auto reference_frames = static_cast<std::int64_t>(c.reference.size());
      // For example with both lanes 132,300 long and a lag of 66,151: min(132300, 66149) - 0 =
      // 66,149, and 2 × 66,149 = 132,298 is below 132,300.
      const std::int64_t overlap =
          std::min(reference_frames, lane_frames - reference->lag) - std::max<std::int64_t>(0, -reference->lag);
      EXPECT_TRUE(std::llabs(reference->lag) > kCdMaxLag || 2 * overlap < std::min(reference_frames, lane_frames))
          << reference->lag;
    } else if (*estimate.unclear == AlignmentUnclear::Uncorrelated) {
      // An "uncorrelated" verdict is only accepted when numpy's largest |correlation| is also
      // below 0.5.
      EXPECT_LT(std::fabs(reference->correlation), 0.5);
    }
  }
}

TEST(Alignment, IdenticalLanesCorrelateExactly) {
  const Mono a = noise(3 * kRate, 3);
  auto same = estimateAlignment({"B", kRate, a, {}}, {"A", kRate, a, {}});
  ASSERT_FALSE(same.unclear);
  // Exact equality, not near: an identical pair must normalise to 1.0 with no rounding left over.
  EXPECT_EQ(same.correlation, 1.0);
}

// The cache keeps one entry per pair of contents, so an estimate read the
// other way round must be the same one with the lag negated: for lanes of
// equal length, the content digests decide which one is excerpted.
TEST(Alignment, APairReadEitherWayGivesTheSameEstimate) {
  const Mono a = lowPassedNoise(4 * kRate, 5);
  // Delayed by 41, cut back to equal length and every third sample halved, so the pair is related
  // but not an exact copy.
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
  // Two distinct digests tried in both assignments, so the symmetry holds whichever lane the
  // digests select for the excerpt.
  const std::string low(64, '1'), high(64, '2');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto [first_digest, second_digest] : {std::pair{low, high}, std::pair{high, low}}) {
      auto forward = estimateAlignment({"B", kRate, c.second, second_digest}, {"A", kRate, c.first, first_digest});
      auto backward = estimateAlignment({"A", kRate, c.first, first_digest}, {"B", kRate, c.second, second_digest});
      EXPECT_EQ(forward.unclear, backward.unclear);
      // Reading the pair the other way round may change only the lag's sign; polarity and
      // correlation must be bit-identical.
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
  // Lags follow from the delays: b against a is 10, a against src is 0 - 25 = -25, and b against
  // src is 10 - 25 = -15.
  auto estimates = estimateAlignments({{{"B", kRate, b, {}}, {"A", kRate, a, {}}},
                                       {{"A", kRate, a, {}}, {"SRC", kRate, src, {}}},
                                       {{"B", kRate, b, {}}, {"SRC", kRate, src, {}}}});
  ASSERT_EQ(estimates.size(), 3u);
  EXPECT_EQ(estimates[0].lag_samples, 10);
  EXPECT_EQ(estimates[1].lag_samples, -25);
  EXPECT_EQ(estimates[2].lag_samples, -15);
  // The third result keeps its own lane and reference labels, so results are matched to pairs by
  // position.
  EXPECT_EQ(estimates[2].lane + estimates[2].reference, "BSRC");
}

TEST(Alignment, DownmixesToSixteenBitsKeepingQuietLanesWhole) {
  struct Case {
    const char* name;
    DecodedAudio audio;
    Mono expected;
  };
  const auto audio = [](std::uint16_t channels, std::uint32_t bits, std::vector<std::int32_t> samples) {
    DecodedAudio out;
    out.channels = channels;
    out.bits = bits;
    out.sample_rate = kRate;
    out.samples.assign(samples.begin(), samples.end());
    return out;
  };
  // Worked sums: 32767 + 32767 = 65534 needs a shift of 1, giving 32767, and 1 + 2 = 3 shifts to
  // 1; 8388607 needs a shift of 8, so 256 becomes 1; opposite channels sum to 0 and 1024, which
  // need no shift; a trailing 5 with no partner channel is dropped.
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
