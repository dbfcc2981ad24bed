#pragma once
// A sequential ABX design: Wald's sequential probability ratio test of
// guessing (p = ½) against a listener right with probability p1, looked at
// after every trial and truncated at a most number of trials. Its boundaries
// are computed before the first trial by walking every path of answers under
// guessing, so the chance of a false "significant" is known exactly and never
// exceeds the declared alpha: a look whose Wald boundary would overspend is
// made stricter, and the last look spends what is left.
#include <cstdint>
#include <optional>
#include <vector>

namespace qm {

inline constexpr const char* kSequentialMethod = "truncated-sprt";
// Wald's second error rate, fixed: it sets where the run stops for futility.
inline constexpr double kSequentialBeta = 0.2;
// Up to 53 trials every path's probability under guessing is m/2^n with
// m < 2^53, so the walk's sums are exact in a double; 50 is ample for a run.
inline constexpr std::uint64_t kMaxSequentialTrials = 50;

struct SequentialBoundaries {
  // Entry t − 1 holds the look after trial t: at least `upper` correct stops
  // the run as significant, at most `lower` stops it as not significant;
  // nullopt where no count reaches that boundary. At the last look every
  // count stops the run (lower is upper − 1).
  std::vector<std::optional<std::uint64_t>> upper, lower;
};

// Requires 1 ≤ max_trials ≤ kMaxSequentialTrials, 0 < alpha < 1, ½ < p1 < 1.
SequentialBoundaries sequentialBoundaries(std::uint64_t max_trials, double alpha, double p1);

enum class SequentialExit { Continue, Upper, Lower };
// Where `correct` of `trials` stands at the look after trial `trials` (1-based).
SequentialExit exitAt(const SequentialBoundaries& boundaries, std::uint64_t correct, std::uint64_t trials);

// The exact p-value of a run that stopped at the look after `trials` with
// `correct`, under the stage-wise ordering: an earlier stop for significance
// is more extreme than any later outcome, an earlier stop for futility less
// extreme, and at the same look more correct answers are more extreme. So
// p = P(stopped significant before this look) + P(reached this look with at
// least `correct`), both under guessing.
double stagewisePValue(const SequentialBoundaries& boundaries, std::uint64_t correct, std::uint64_t trials);

// For a listener right with probability `p`: the chance the run stops as
// significant, and the mean number of trials it takes.
double sequentialPower(const SequentialBoundaries& boundaries, double p);
double sequentialMeanTrials(const SequentialBoundaries& boundaries, double p);

}  // namespace qm
