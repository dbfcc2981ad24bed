#pragma once
// An ABX run's design, declared before its first trial: a fixed number of
// trials, or a sequential test that may stop early (see abx_sequential.h).
// What the design can find, its power, follows from it alone.
#include <cstdint>
#include <optional>

#include "common/json_text.h"
#include "record/abx_sequential.h"

namespace qm {

struct AbxDesign {
  enum class Kind { Fixed, Sequential };
  Kind kind = Kind::Fixed;
  std::uint64_t trials = 16;  // a fixed run's trials; a sequential run's most
  double alpha = 0.05;
  double p1 = 0.7;  // sequential: the listener the test is built to find
};

// 32 trials at most, α 0.05, tuned to a listener right 70 % of the time:
// under guessing it stops after 16 trials on average, as the fixed default
// takes, and finds that listener with probability 0.66 instead of 0.45.
inline constexpr AbxDesign kDefaultSequentialDesign{AbxDesign::Kind::Sequential, 32, 0.05, 0.7};

// The listeners every design's power is given for.
inline constexpr double kPowerAlternatives[] = {0.6, 0.7, 0.8};

// {"kind": "fixed", "trials", "alpha"} or {"kind": "sequential", "max_trials",
// "alpha", "p1", "method"}; nullopt for anything else, or values this
// program does not run (alpha outside (0, ½], p1 outside (½, 1), too many
// trials, another method).
std::optional<AbxDesign> designFrom(const Json& value);
Json designJson(const AbxDesign& design);

// A member that is a whole number of at least 0, or nullopt.
std::optional<std::uint64_t> countMember(const Json& value, std::string_view name);

// {"upper": [...], "lower": [...]}, one entry per look, null where no count
// stops the run; a sequential design's only.
Json boundariesJson(const SequentialBoundaries& boundaries);

// The chance the design finds a listener right with probability p1, and the
// mean number of trials it takes them.
double designPower(const AbxDesign& design, double p1);
double designMeanTrials(const AbxDesign& design, double p1);

// [{"p1": 0.6, "power": …}, …] over kPowerAlternatives.
Json powerJson(const AbxDesign& design);

}  // namespace qm
