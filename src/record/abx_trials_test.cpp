/*
 * Checks binomialTail against exact fractions written as doubles, from tiny runs up to 1000
 * trials. It also checks summarizeTrials on well-formed, malformed and oversized input, along with
 * the summary's JSON text.
 */
#include "record/abx_trials.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qm {
namespace {

TEST(AbxTrials, ComputesTheExactBinomialTail) {
  struct Case {
    std::uint64_t k;
    std::uint64_t n;
    double expected;
  };
  // 12 of 16 is (1820 + 560 + 120 + 16 + 1)/2^16 = 2517/65536, and 999 of 1000 is (1000 +
  // 1)/2^1000.
  const Case cases[] = {
      {8, 8, 0.00390625},
      {12, 16, 0.0384063720703125},
      {0, 0, 1.0},
      {0, 16, 1.0},
      {1, 1, 0.5},
      {0, 1, 1.0},
      {1, 0, 0.0},
      {17, 16, 0.0},
      {9, 16, 0.4018096923828125},
      // Σ_{i≥500} C(1000, i) / 2^1000 = ½ + C(1000, 500) / 2^1001.
      {500, 1000, 0.5126125090891804},
      {1000, 1000, std::ldexp(1.0, -1000)},
      {999, 1000, 1001 * std::ldexp(1.0, -1000)},
      {0, 1000, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.k) + " of " + std::to_string(c.n));
    // Exact equality holds because the tail is rounded once from an exact integer sum.
    EXPECT_EQ(binomialTail(c.k, c.n), c.expected);
  }
  EXPECT_GT(binomialTail(1000, 1000), 0.0);
  // 2^-1000 is still a normal double, so the smallest tail does not underflow to 0.
  EXPECT_NEAR(binomialTail(1000, 1000), 9.332636185032189e-302, 1e-315);
}

TEST(AbxTrials, CountsTheTrialsWhoseAnswerNamesX) {
  struct Case {
    const char* name;
    const char* trials;
    std::optional<std::string> expected;  // "correct/total"
  };
  // The bare 7 and the trial without "answer" count toward the total but not as correct.
  const Case cases[] = {
      {"none", "[]", "0/0"},
      {"all right", R"([{"x":"A","answer":"A","ms":1},{"x":"B","answer":"B","ms":2}])", "2/2"},
      {"one wrong", R"([{"x":"A","answer":"B","ms":1},{"x":"B","answer":"B","ms":2}])", "1/2"},
      {"a malformed trial counts as wrong", R"([7,{"x":"A"},{"x":"A","answer":"A"}])", "1/3"},
      {"not an array", R"({"x":"A"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto summary = summarizeTrials(Json::parse(c.trials));
    ASSERT_EQ(summary.has_value(), c.expected.has_value());
    if (summary) {
      EXPECT_EQ(std::to_string(summary->correct) + "/" + std::to_string(summary->total), *c.expected);
      EXPECT_EQ(summary->p_value, binomialTail(summary->correct, summary->total));
    }
  }
  const Json trial = Json::parse(R"({"x":"A","answer":"A","ms":1})");
  EXPECT_TRUE(summarizeTrials(Json(std::vector<Json>(1000, trial))));
  // 1000 entries is the limit, and one more is refused.
  EXPECT_FALSE(summarizeTrials(Json(std::vector<Json>(1001, trial))));
  EXPECT_EQ(compactJson(abxSummaryJson({12, 16, 0.0384063720703125})),
            R"({"correct":12,"p_value":0.0384063720703125,"total":16})");
}

}  // namespace
}  // namespace qm
