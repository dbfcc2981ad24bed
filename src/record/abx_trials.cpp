/*
 * Computes exact binomial tails under guessing and scores ABX trials. A small arbitrary-precision
 * unsigned integer builds each binomial coefficient C(n, i) in turn and accumulates the tail Σ
 * C(n, i) for i ≥ k. The tail is converted to a double once, scaled by 2^-n with
 * round-to-nearest-even. summarizeTrials counts the correct answers and takes its p-value from
 * that tail.
 */
#include "record/abx_trials.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <vector>

namespace qm {
namespace {

// An unsigned integer of any size, 32 bits per limb, least significant first.
class BigUnsigned {
 public:
  explicit BigUnsigned(std::uint32_t value) : limbs_{value} {}

  // Two limbs plus the carry stay below 2^33, so a 64-bit accumulator holds the sum; a carry left
  // at the end adds one limb.
  void add(const BigUnsigned& other) {
    if (limbs_.size() < other.limbs_.size()) limbs_.resize(other.limbs_.size(), 0);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      carry += limbs_[i];
      if (i < other.limbs_.size()) carry += other.limbs_[i];
      limbs_[i] = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    if (carry) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }

  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs_) {
      carry += static_cast<std::uint64_t>(limb) * factor;
      limb = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    if (carry) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }

  // Exact division: the caller knows `divisor` divides the value.
  void divide(std::uint32_t divisor) {
    std::uint64_t remainder = 0;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      // Long division runs from the top limb. The remainder stays below divisor, so shifting it up
      // 32 bits still fits in 64.
      const std::uint64_t current = (remainder << 32) | limbs_[i];
      limbs_[i] = static_cast<std::uint32_t>(current / divisor);
      remainder = current % divisor;
    }
    assert(remainder == 0);
    trim();
  }

  std::uint64_t bitLength() const {
    // A zero value has length 0 because bit_width(0) is 0.
    return limbs_.empty() ? 0 : (limbs_.size() - 1) * 32 + std::bit_width(limbs_.back());
  }

  bool bit(std::uint64_t index) const {
    const std::size_t limb = index / 32;
    return limb < limbs_.size() && ((limbs_[limb] >> (index % 32)) & 1u);
  }

  // The value × 2^exponent, rounded to nearest, ties to even.
  double scaled(int exponent) const {
    const std::uint64_t length = bitLength();
    if (length == 0) return 0.0;
    if (length <= 53) {
      std::uint64_t value = 0;
      for (std::uint64_t i = length; i-- > 0;) value = (value << 1) | (bit(i) ? 1u : 0u);
      return std::ldexp(static_cast<double>(value), exponent);
    }
    const std::uint64_t dropped = length - 53;
    std::uint64_t mantissa = 0;
    for (std::uint64_t i = length; i-- > dropped;) mantissa = (mantissa << 1) | (bit(i) ? 1u : 0u);
    // half is the first dropped bit and sticky is any bit below it. The mantissa rounds up when
    // the dropped part is above half, or exactly half with an odd mantissa.
    const bool half = bit(dropped - 1);
    bool sticky = false;
    for (std::uint64_t i = 0; i + 1 < dropped && !sticky; ++i) sticky = bit(i);
    if (half && (sticky || (mantissa & 1u))) ++mantissa;  // 2^53 still converts exactly
    return std::ldexp(static_cast<double>(mantissa), exponent + static_cast<int>(dropped));
  }

 private:
  void trim() {
    while (limbs_.size() > 1 && limbs_.back() == 0) limbs_.pop_back();
  }
  std::vector<std::uint32_t> limbs_;
};

}  // namespace

double binomialTail(std::uint64_t k, std::uint64_t n) {
  assert(n <= kMaxAbxTrials);
  if (k > n) return 0.0;
  // C(n, i) for i = 0..n by C(n, i + 1) = C(n, i)·(n − i)/(i + 1), which
  // always divides exactly; the tail Σ_{i≥k} C(n, i) is then exact.
  BigUnsigned coefficient(1);
  BigUnsigned tail(0);
  for (std::uint64_t i = 0; i <= n; ++i) {
    // Example with n = 2, k = 1: the coefficients are 1, 2, 1, the tail is 2 + 1 = 3, and 3·2^-2 =
    // 0.75.
    if (i >= k) tail.add(coefficient);
    if (i == n) break;
    // Multiplying before dividing keeps the step exact. C(n, i)·(n − i) equals (i + 1)·C(n, i +
    // 1), while C(n, i) alone need not divide by i + 1.
    coefficient.multiply(static_cast<std::uint32_t>(n - i));
    coefficient.divide(static_cast<std::uint32_t>(i + 1));
  }
  return tail.scaled(-static_cast<int>(n));
}

std::optional<AbxSummary> summarizeTrials(const Json& trials) {
  if (!trials.is_array() || trials.size() > kMaxAbxTrials) return std::nullopt;
  AbxSummary summary;
  summary.total = trials.size();
  for (const auto& trial : trials) {
    if (!trial.is_object()) continue;
    auto x = trial.find("x");
    auto answer = trial.find("answer");
    // This is Json equality, so both fields must be present and equal in type and value.
    if (x != trial.end() && answer != trial.end() && *x == *answer) ++summary.correct;
  }
  // With no trials, correct and total are both 0, so the p-value is 1.
  summary.p_value = binomialTail(summary.correct, summary.total);
  return summary;
}

Json abxSummaryJson(const AbxSummary& summary) {
  return Json{{"correct", summary.correct}, {"total", summary.total}, {"p_value", summary.p_value}};
}

}  // namespace qm
