/*
 * Checks the ABX statistics against figures from a reference Python script, run once for all
 * cases. It then checks hand-worked fixed designs, and the d′ model's monotonicity, its inverse
 * and its results for an empty run.
 */
#include "record/abx_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "test_support.h"

namespace qm {
namespace {

// One run's figures as the script prints them, in this order.
struct Reference {
  double cp_lower, cp_upper, d_prime, d_lower, d_upper;
  double power[3];  // at p1 = 0.6, 0.7, 0.8
};

// scipy's answer (tests/reference/abx_statistics.py) for each "k/n", in one
// run: Python takes a while to start.
std::vector<Reference> scipyFigures(const std::vector<std::string>& runs) {
  test::ProcessOptions options;
  options.args = {std::string(QM_SOURCE_DIR) + "/tests/reference/abx_statistics.py"};
  options.args.insert(options.args.end(), runs.begin(), runs.end());
  options.timeout = std::chrono::milliseconds(300000);
  const auto result = test::runProcess("/usr/bin/python3", options);
  EXPECT_EQ(result.status, 0) << result.err;
  std::istringstream out(result.out);
  std::vector<Reference> figures;
  std::string word;
  // Reads the next word; "inf" marks an unbounded d′ upper end.
  const auto next = [&] {
    out >> word;
    return word == "inf" ? INFINITY : std::stod(word);
  };
  // Skipping whitespace first lets a trailing newline end the loop instead of leaving an empty
  // word to parse.
  while (out >> std::ws && !out.eof()) {
    Reference r{};
    r.cp_lower = next();
    r.cp_upper = next();
    r.d_prime = next();
    r.d_lower = next();
    r.d_upper = next();
    for (double& power : r.power) power = next();
    figures.push_back(r);
  }
  return figures;
}

TEST(AbxStatistics, AgreesWithAnIndependentComputation) {
  struct Case {
    std::uint64_t correct, total;
  };
  const Case cases[] = {{12, 16}, {16, 16}, {0, 16}, {8, 16}, {9, 10}, {10, 10}, {1, 1}, {0, 1}, {5, 10},
                        {7, 20}, {15, 20}, {24, 32}, {22, 32}, {60, 100}, {99, 100}, {3, 4}};
  std::vector<std::string> runs;
  for (const auto& c : cases) runs.push_back(std::to_string(c.correct) + "/" + std::to_string(c.total));
  const auto reference = scipyFigures(runs);
  // The counts must match before reference is indexed by case.
  ASSERT_EQ(reference.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [k, n] = cases[i];
    const Reference& r = reference[i];
    SCOPED_TRACE(runs[i]);
    const Interval ci = clopperPearson95(k, n);
    EXPECT_NEAR(ci.lower, r.cp_lower, 1e-12);
    // clopperPearson95 always sets its upper end, so only the d′ upper end may be missing.
    ASSERT_TRUE(ci.upper);
    EXPECT_NEAR(*ci.upper, r.cp_upper, 1e-12);
    const DPrime d = abxDPrimeEstimate(k, n);
    ASSERT_TRUE(d.estimate);
    EXPECT_NEAR(*d.estimate, r.d_prime, 1e-9);
    EXPECT_NEAR(d.ci95.lower, r.d_lower, 1e-9);
    // An infinite reference means the upper proportion maps past any finite d′, as for 16 of 16,
    // so the d′ upper end must be nullopt.
    if (std::isinf(r.d_upper)) {
      EXPECT_FALSE(d.ci95.upper);
    } else {
      ASSERT_TRUE(d.ci95.upper);
      EXPECT_NEAR(*d.ci95.upper, r.d_upper, 1e-9);
    }
    const double alternatives[] = {0.6, 0.7, 0.8};
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(fixedPower(n, 0.05, alternatives[j]), r.power[j], 1e-12);
  }
}

TEST(AbxStatistics, FixedDesignsFindWhatTheyShould) {
  // 16 trials at 5 %: 12 correct is the fewest significant (p = 0.0384);
  // a listener right 60 % of the time is missed 83 % of the time.
  EXPECT_EQ(fixedCriticalCount(16, 0.05), 12u);
  EXPECT_NEAR(fixedPower(16, 0.05, 0.6), 0.1666, 5e-5);
  EXPECT_NEAR(fixedPower(16, 0.05, 0.7), 0.4499, 5e-5);
  EXPECT_NEAR(fixedPower(16, 0.05, 0.8), 0.7982, 5e-5);
  struct Case {
    std::uint64_t trials;
    double alpha;
    std::uint64_t critical;
  };
  // For 1 trial at 0.05, tail(1, 1) = ½ is too large, so the count is 2, one past the trials. For
  // 10 at 0.01, tail(9, 10) = 11/1024 ≈ 0.0107 misses and tail(10, 10) = 1/1024 passes.
  const Case cases[] = {{1, 0.05, 2}, {4, 0.05, 5}, {5, 0.05, 5}, {10, 0.05, 9}, {10, 0.01, 10}, {1000, 0.05, 527}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.trials) + " at " + std::to_string(c.alpha));
    EXPECT_EQ(fixedCriticalCount(c.trials, c.alpha), c.critical);
  }
  // 4 trials would need 5 correct, which cannot happen, so power is 0 for any listener.
  EXPECT_EQ(fixedPower(4, 0.05, 0.99), 0.0);  // no count of 4 is rare enough
  EXPECT_EQ(binomialUpperTail(0, 5, 0.3), 1.0);
  EXPECT_EQ(binomialUpperTail(6, 5, 0.3), 0.0);
}

TEST(AbxStatistics, TheModelIsMonotoneAndInvertible) {
  EXPECT_EQ(abxProportionCorrect(0), 0.5);
  double previous = 0.5;
  // Steps of 0.25 are exact in binary, so d reaches 6 without drift.
  for (double d = 0.25; d <= 6; d += 0.25) {
    const double proportion = abxProportionCorrect(d);
    EXPECT_GT(proportion, previous);
    previous = proportion;
    ASSERT_TRUE(abxDPrime(proportion));
    EXPECT_NEAR(*abxDPrime(proportion), d, 1e-9);
  }
  // At or below chance both give 0, and a proportion of 1 gives no d′.
  EXPECT_EQ(abxDPrime(0.3), 0.0);
  EXPECT_EQ(abxDPrime(0.5), 0.0);
  EXPECT_FALSE(abxDPrime(1.0));
  const DPrime none = abxDPrimeEstimate(0, 0);
  EXPECT_FALSE(none.estimate);
  EXPECT_EQ(none.ci95.lower, 0.0);
  EXPECT_FALSE(none.ci95.upper);
  const Interval all = clopperPearson95(0, 0);
  EXPECT_EQ(all.lower, 0.0);
  EXPECT_EQ(all.upper, 1.0);
}

}  // namespace
}  // namespace qm
