/*
 * Turns an ABX score into figures. The exact Clopper–Pearson interval comes from Boost's inverse
 * incomplete beta, and d′ comes from root-finding on the model's proportion correct. Fixed-design
 * power combines the critical count, found with the exact binomialTail under guessing, with a
 * Boost binomial tail under the listener's p1. abxDPrimeEstimate maps both the point proportion
 * and the interval's ends through abxDPrime.
 */
#include "record/abx_statistics.h"

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/tools/roots.hpp>
#include <cmath>

#include "record/abx_trials.h"

namespace qm {
namespace {

double standardNormal(double x) { return boost::math::cdf(boost::math::normal_distribution<double>(), x); }

// Past this d′ the model's proportion correct is 1 to a double's precision
// (Φ(20/2) misses 1 by 8e-24), so every reachable proportion is bracketed.
constexpr double kLargestDPrime = 20;

}  // namespace

Interval clopperPearson95(std::uint64_t correct, std::uint64_t total) {
  if (total == 0 || correct > total) return {0, 1};
  const auto k = static_cast<double>(correct);
  const auto n = static_cast<double>(total);
  Interval interval;
  // The lower end is the 2.5 % quantile of Beta(k, n − k + 1) and the upper end the 97.5 %
  // quantile of Beta(k + 1, n − k). Pinning the ends at 0 and 1 keeps every beta parameter above
  // zero.
  interval.lower = correct == 0 ? 0.0 : boost::math::ibeta_inv(k, n - k + 1, 0.025);
  interval.upper = correct == total ? 1.0 : boost::math::ibeta_inv(k + 1, n - k, 0.975);
  return interval;
}

double abxProportionCorrect(double d_prime) {
  const double root2 = std::sqrt(2.0);
  // At d′ = 0 each Φ is ½, so the proportion is ½·½ + ½·½ = ½, which is chance.
  return standardNormal(d_prime / root2) * standardNormal(d_prime / 2) +
         standardNormal(-d_prime / root2) * standardNormal(-d_prime / 2);
}

std::optional<double> abxDPrime(double proportion_correct) {
  if (!(proportion_correct > 0.5)) return 0.0;
  if (proportion_correct >= 1) return std::nullopt;
  const auto gap = [&](double d_prime) { return abxProportionCorrect(d_prime) - proportion_correct; };
  // gap(0) = ½ − proportion is negative here, so a root in [0, kLargestDPrime] exists only when
  // gap(kLargestDPrime) is not negative. The midpoint of TOMS 748's final bracket is returned.
  if (gap(kLargestDPrime) < 0) return std::nullopt;
  std::uintmax_t iterations = 200;
  const auto [low, high] = boost::math::tools::toms748_solve(gap, 0.0, kLargestDPrime,
                                                             boost::math::tools::eps_tolerance<double>(), iterations);
  return low + (high - low) / 2;
}

DPrime abxDPrimeEstimate(std::uint64_t correct, std::uint64_t total) {
  DPrime d;
  if (total == 0 || correct > total) {
    d.ci95 = {0, std::nullopt};
    return d;
  }
  const double n = static_cast<double>(total);
  // For example, 16 of 16 is read as 1 − 1/32 = 0.96875.
  const double proportion = correct == total ? 1 - 1 / (2 * n) : static_cast<double>(correct) / n;
  d.estimate = abxDPrime(proportion);
  const Interval proportions = clopperPearson95(correct, total);
  d.ci95.lower = abxDPrime(proportions.lower).value_or(0);
  d.ci95.upper = abxDPrime(proportions.upper.value_or(1));
  return d;
}

double binomialUpperTail(std::uint64_t k, std::uint64_t n, double p) {
  if (k == 0) return 1;
  if (k > n) return 0;
  if (p <= 0) return 0;
  if (p >= 1) return 1;
  const boost::math::binomial_distribution<double> binomial(static_cast<double>(n), p);
  // The complement of the CDF at k − 1 is P(K > k − 1) = P(K ≥ k); k == 0 returned earlier, so k −
  // 1 does not wrap.
  return boost::math::cdf(boost::math::complement(binomial, static_cast<double>(k - 1)));
}

std::uint64_t fixedCriticalCount(std::uint64_t trials, double alpha) {
  // The tail falls as k grows: search for the first count at or below alpha.
  std::uint64_t low = 0, high = trials + 1;  // binomialTail(trials + 1, trials) is 0
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    // The search relies on the tail falling as k grows. With 16 trials at 0.05, the tail at 11 is
    // about 0.105 and at 12 is 0.0384, so 12 is returned. trials must not exceed kMaxAbxTrials,
    // which binomialTail asserts.
    if (binomialTail(middle, trials) <= alpha) high = middle;
    else low = middle + 1;
  }
  return low;
}

double fixedPower(std::uint64_t trials, double alpha, double p1) {
  // When no count is rare enough, the critical count is trials + 1 and binomialUpperTail returns
  // 0.
  return binomialUpperTail(fixedCriticalCount(trials, alpha), trials, p1);
}

}  // namespace qm
