#pragma once
// Everything the server says about one ABX run, computed from what the
// listener did (the run's design, its changes, whether each answer was shown,
// and the trials) and recomputed by `verify` the same way.
#include <optional>

#include "common/json_text.h"

namespace qm {

// The members runFigures writes, in the order `verify` reports them.
inline constexpr const char* kRunFigureNames[] = {
    "design", "target", "stopped_early", "correct", "total", "p_value", "decision", "p", "ci95",
    "d_prime", "d_prime_ci95", "d_prime_model", "power", "boundaries"};

// For a run object with "trials" and a "design" (or, from a page that sent
// none, a "target", read as a fixed design of that many trials at α 0.05):
// - "design" as this program writes it, and "target", its number of trials;
// - "stopped_early": fewer trials than the target;
// - "correct", "total", and "p_value", the fixed-n binomial tail;
// - "decision": "significant" or "not significant" at the design's alpha
//   when the run ended as its design says (all its trials, or on a
//   sequential boundary), "exploratory" otherwise (stopped outside the
//   design, ran past a boundary, showed each answer, changed its design);
// - "p": the design's p-value (the binomial tail, or the sequential test's
//   stage-wise one), null for an exploratory run;
// - "ci95", "d_prime", "d_prime_ci95", "d_prime_model" (abx_statistics.h);
// - "power": the design's power at p1 = 0.6, 0.7, 0.8;
// - "boundaries": a sequential design's, per look.
// nullopt when the trials cannot be counted or the design is not one this
// program runs; the schema refuses those.
std::optional<Json> runFigures(const Json& run);

}  // namespace qm
