#include "record/abx_sequential.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace qm {
namespace {

// Where one complete sequence of answers (bit i set: trial i + 1 right) stops
// under the boundaries, found by replaying it.
struct Stop {
  std::uint64_t trials = 0, correct = 0;
  SequentialExit exit = SequentialExit::Continue;
};

Stop replay(const SequentialBoundaries& b, std::uint64_t answers) {
  Stop stop;
  for (std::uint64_t t = 1; t <= b.upper.size(); ++t) {
    stop.trials = t;
    stop.correct += (answers >> (t - 1)) & 1u;
    stop.exit = exitAt(b, stop.correct, t);
    if (stop.exit != SequentialExit::Continue) return stop;
  }
  return stop;
}

// The stage-wise order written out: is `other` at least as extreme as `seen`?
bool atLeastAsExtreme(const Stop& other, const Stop& seen) {
  if (other.trials == seen.trials) return other.correct >= seen.correct;
  if (other.trials < seen.trials) return other.exit == SequentialExit::Upper;
  return seen.exit == SequentialExit::Lower;
}

double probability(std::uint64_t answers, std::uint64_t n, double p) {
  double probability = 1;
  for (std::uint64_t t = 0; t < n; ++t) probability *= ((answers >> t) & 1u) ? p : 1 - p;
  return probability;
}

// Every sequence of n answers, each 2^-n under guessing: the boundaries'
// error rate, power, mean length and p-values by brute force.
TEST(AbxSequential, MatchesEveryPathWrittenOut) {
  for (std::uint64_t n : {1u, 2u, 5u, 9u, 12u, 14u}) {
    for (double alpha : {0.05, 0.1, 0.25}) {
      for (double p1 : {0.6, 0.7, 0.85}) {
        SCOPED_TRACE(std::to_string(n) + " trials, alpha " + std::to_string(alpha) + ", p1 " + std::to_string(p1));
        const SequentialBoundaries b = sequentialBoundaries(n, alpha, p1);
        ASSERT_EQ(b.upper.size(), n);
        const double path = std::ldexp(1.0, -static_cast<int>(n));
        std::vector<Stop> stops;
        for (std::uint64_t answers = 0; answers < (1u << n); ++answers) stops.push_back(replay(b, answers));

        double false_alarms = 0, power = 0, mean_null = 0, mean_p1 = 0;
        for (std::uint64_t answers = 0; answers < stops.size(); ++answers) {
          const Stop& stop = stops[answers];
          ASSERT_NE(stop.exit, SequentialExit::Continue) << "every path stops by the last look";
          if (stop.exit == SequentialExit::Upper) false_alarms += path;
          if (stop.exit == SequentialExit::Upper) power += probability(answers, n, p1);
          mean_null += path * static_cast<double>(stop.trials);
          mean_p1 += probability(answers, n, p1) * static_cast<double>(stop.trials);
        }
        EXPECT_LE(false_alarms, alpha);
        EXPECT_EQ(sequentialPower(b, 0.5), false_alarms);
        EXPECT_NEAR(sequentialPower(b, p1), power, 1e-12);
        EXPECT_NEAR(sequentialMeanTrials(b, 0.5), mean_null, 1e-12);
        EXPECT_NEAR(sequentialMeanTrials(b, p1), mean_p1, 1e-12);

        // The last look is as lenient as alpha allows: one count fewer overspends.
        const auto& last = b.upper.back();
        const std::uint64_t critical = last ? *last : n + 1;
        if (critical > 0) {
          double lenient = false_alarms;
          for (std::uint64_t answers = 0; answers < stops.size(); ++answers)
            if (stops[answers].trials == n && stops[answers].correct == critical - 1) lenient += path;
          EXPECT_GT(lenient, alpha);
        }

        // p-values: the sum over every path whose stop is at least as extreme.
        std::map<std::pair<std::uint64_t, std::uint64_t>, Stop> outcomes;
        for (const auto& stop : stops) outcomes[{stop.trials, stop.correct}] = stop;
        for (const auto& [where, seen] : outcomes) {
          double p = 0;
          for (const auto& other : stops)
            if (atLeastAsExtreme(other, seen)) p += path;
          EXPECT_EQ(stagewisePValue(b, seen.correct, seen.trials), p) << seen.correct << " of " << seen.trials;
          if (seen.exit == SequentialExit::Upper) {
            EXPECT_LE(p, alpha);
          }
        }
      }
    }
  }
}

// Where the exact walk does not have to make a look stricter, the boundaries
// are Wald's: the first count whose log likelihood ratio reaches ln A, the
// last whose ratio is at most ln B.
TEST(AbxSequential, KeepsWaldsThresholdsWhereTheyHold) {
  const double alpha = 0.05, p1 = 0.7;
  const SequentialBoundaries b = sequentialBoundaries(32, alpha, p1);
  const double ln_a = std::log((1 - kSequentialBeta) / alpha), ln_b = std::log(kSequentialBeta / (1 - alpha));
  const auto ratio = [&](std::uint64_t k, std::uint64_t t) {
    double sum = 0;
    for (std::uint64_t i = 0; i < t; ++i) sum += i < k ? std::log(p1 / 0.5) : std::log((1 - p1) / 0.5);
    return sum;
  };
  for (std::uint64_t t = 1; t < 32; ++t) {
    SCOPED_TRACE(t);
    std::optional<std::uint64_t> up, down;
    for (std::uint64_t k = 0; k <= t; ++k) {
      if (!up && ratio(k, t) >= ln_a) up = k;
      if (ratio(k, t) <= ln_b) down = k;
    }
    EXPECT_EQ(b.upper[t - 1], up);
    EXPECT_EQ(b.lower[t - 1], down);
  }
  // The default sequential design as the panel shows it: 9 of 9 stops it as
  // significant, 0 of 4 as not, and 22 of 32 is significant at the end.
  EXPECT_EQ(b.upper[8], 9u);
  EXPECT_EQ(b.lower[3], 0u);
  EXPECT_EQ(b.upper[31], 22u);
  EXPECT_EQ(b.lower[31], 21u);
  EXPECT_LE(sequentialPower(b, 0.5), alpha);
}

TEST(AbxSequential, ReadsWhereARunStands) {
  const SequentialBoundaries b = sequentialBoundaries(32, 0.05, 0.7);
  struct Case {
    std::uint64_t correct, trials;
    SequentialExit expected;
  };
  const Case cases[] = {
      {9, 9, SequentialExit::Upper},    {8, 9, SequentialExit::Continue}, {0, 4, SequentialExit::Lower},
      {1, 4, SequentialExit::Continue}, {22, 32, SequentialExit::Upper}, {21, 32, SequentialExit::Lower},
      {0, 0, SequentialExit::Continue}, {33, 33, SequentialExit::Continue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.correct) + " of " + std::to_string(c.trials));
    EXPECT_EQ(exitAt(b, c.correct, c.trials), c.expected);
  }
  // A perfect start: nine straight right answers happen by guessing with
  // probability 2^-9, and nothing stops earlier as significant.
  EXPECT_EQ(stagewisePValue(b, 9, 9), std::ldexp(1.0, -9));
}

}  // namespace
}  // namespace qm
