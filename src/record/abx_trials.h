#pragma once
// ABX trials: the listener's score and its exact one-sided binomial p-value,
// computed by the server from the trials alone.
#include <cstdint>
#include <optional>

#include "common/json_text.h"

namespace qm {

// The longest run whose p-value is computed (and the schema accepts).
inline constexpr std::uint64_t kMaxAbxTrials = 1000;

// P(K ≥ k) for K ~ Binomial(n, ½), correctly rounded to a double: the tail is
// summed exactly in integers and divided by 2^n once. 1 when k is 0, 0 when
// k > n. n must not exceed kMaxAbxTrials, so 2^-n stays a normal double.
double binomialTail(std::uint64_t k, std::uint64_t n);

struct AbxSummary {
  std::uint64_t correct = 0;
  std::uint64_t total = 0;
  double p_value = 1;
};

// Counts the trials whose "x" equals their "answer". nullopt when `trials` is
// not an array or holds more than kMaxAbxTrials entries; the schema refuses
// those, and malformed entries, on its own.
std::optional<AbxSummary> summarizeTrials(const Json& trials);

// {"correct": k, "p_value": p, "total": n}.
Json abxSummaryJson(const AbxSummary& summary);

}  // namespace qm
