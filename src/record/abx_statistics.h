#pragma once
// The effect of one ABX run and what its design can find: the proportion
// correct with its exact interval, the listener's sensitivity d′ under the
// independent-observation model of ABX, and the power of a fixed number of
// trials. Distributions and quantiles come from Boost.Math.
#include <cstdint>
#include <optional>

namespace qm {

// A closed interval; `upper` nullopt where it is unbounded (a d′ whose
// proportion correct reaches 1).
struct Interval {
  double lower = 0;
  std::optional<double> upper;
};

// The Clopper–Pearson ("exact") two-sided 95 % interval for the proportion
// correct after `correct` of `total`: the beta quantiles at 2.5 % and 97.5 %,
// with 0 and 1 at the ends. [0, 1] when there are no trials.
Interval clopperPearson95(std::uint64_t correct, std::uint64_t total);

// Macmillan & Creelman's independent-observation model of ABX (Detection
// Theory, 2nd ed., ch. 9): an unbiased observer who compares X with A and
// with B on their own is right with probability
//   Φ(d′/√2)·Φ(d′/2) + Φ(−d′/√2)·Φ(−d′/2).
inline constexpr const char* kDPrimeModel = "abx-independent-observation";
double abxProportionCorrect(double d_prime);

// The inverse on [½, 1): 0 at or below chance, nullopt at 1 and above (no
// finite d′ gives certainty).
std::optional<double> abxDPrime(double proportion_correct);

struct DPrime {
  // The proportion correct mapped through the model; a perfect run is read
  // as 1 − 1/(2·total), the usual correction, so that it has a finite d′.
  // nullopt without trials.
  std::optional<double> estimate;
  // The Clopper–Pearson interval mapped through the model, which is monotone,
  // so the interval keeps its 95 % coverage.
  Interval ci95;
};
DPrime abxDPrimeEstimate(std::uint64_t correct, std::uint64_t total);

// P(K ≥ k) for K ~ Binomial(n, p), any p in [0, 1]. 1 when k is 0.
double binomialUpperTail(std::uint64_t k, std::uint64_t n, double p);

// The fewest correct answers of `trials` whose chance tail P(K ≥ k) under
// guessing is at most `alpha`; trials + 1 when no count is rare enough.
std::uint64_t fixedCriticalCount(std::uint64_t trials, double alpha);

// The probability that a fixed run of `trials` at level `alpha` is
// significant for a listener who is right with probability `p1`.
double fixedPower(std::uint64_t trials, double alpha, double p1);

}  // namespace qm
