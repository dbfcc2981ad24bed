/*
 * Checks two session computations. Loudness matching turns the measured loudness of lanes A, B and
 * an optional source into gains that bring each finite lane down to the quietest finite one.
 * Alignment estimates are written as JSON entries, each carrying either lag, polarity and
 * correlation or the reason it is unclear.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "common/json_text.h"
#include "session/session.h"

namespace qm {
namespace {

// Negative infinity marks a lane with no finite reading. The table expects such a lane to get 0 dB
// and to be ignored when picking the quietest level.
constexpr double kNoReading = -std::numeric_limits<double>::infinity();

TEST(ComputeLoudnessMatch, AttenuatesToTheQuietestFiniteLane) {
  // In "with source" the quietest finite lane is the source at -23, so A at -14 gets -9 and B at
  // -20 gets -3.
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
    // EXPECT_EQ treats -0.0 as equal to 0, so a gain computed as negative zero is caught here
    // instead.
    EXPECT_FALSE(std::signbit(match.a.gain_db) && match.a.gain_db == 0) << "negative zero";
    // A source gain exists exactly when a source reading was passed, even if that reading is
    // silent.
    ASSERT_EQ(match.src.has_value(), c.gain_src.has_value());
    if (match.src) {
      EXPECT_EQ(match.src->gain_db, *c.gain_src);
    }
  }
}

TEST(AlignmentJson, WritesEachPairAsAClearOrUnclearEntry) {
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
  // lag_ms is lag_samples / sample_rate × 1000: -1024 / 44100 × 1000 ≈ -23.22. Keys come out
  // sorted, and an unclear entry carries only lane, reference and the reason.
  EXPECT_EQ(compactJson(alignmentJson({clear, unclear})),
            R"([{"correlation":0.75,"lag_ms":-23.219954648526077,"lag_samples":-1024,"lane":"B",)"
            R"("polarity":-1,"reference":"A"},{"lane":"A","reference":"SRC","unclear":"rates differ"}])");
  EXPECT_EQ(compactJson(alignmentJson({})), "[]");
}

}  // namespace
}  // namespace qm
