#include "record/abx_run_figures.h"

#include "record/abx_design.h"
#include "record/abx_statistics.h"
#include "record/abx_trials.h"

namespace qm {
namespace {

bool isRight(const Json& trial) {
  const Json* x = memberOf(trial, "x");
  const Json* answer = memberOf(trial, "answer");
  return x != nullptr && answer != nullptr && *x == *answer;
}

std::optional<AbxDesign> declaredDesign(const Json& run) {
  if (const Json* design = memberOf(run, "design")) return designFrom(*design);
  const auto trials = countMember(run, "target");
  if (!trials || *trials < 1 || *trials > kMaxAbxTrials) return std::nullopt;
  return AbxDesign{AbxDesign::Kind::Fixed, *trials, 0.05, 0.7};
}

// Whether the listener kept to the design: no answer shown, no change of design.
bool keptBlind(const Json& run) {
  const Json* feedback = memberOf(run, "feedback");
  const Json* changes = memberOf(run, "design_changes");
  return !(feedback && *feedback == true) && !(changes && changes->is_array() && !changes->empty());
}

struct Outcome {
  const char* decision = "exploratory";
  std::optional<double> p;
};

Outcome fixedOutcome(const AbxDesign& design, const AbxSummary& summary) {
  if (summary.total != design.trials) return {};
  const bool significant = summary.p_value <= design.alpha;
  return {significant ? "significant" : "not significant", summary.p_value};
}

// The run must stop at the first look that crosses a boundary, and only there.
Outcome sequentialOutcome(const AbxDesign& design, const Json& trials) {
  const SequentialBoundaries boundaries = sequentialBoundaries(design.trials, design.alpha, design.p1);
  std::uint64_t correct = 0, t = 0;
  for (const auto& trial : trials) {
    ++t;
    correct += isRight(trial) ? 1 : 0;
    const SequentialExit exit = exitAt(boundaries, correct, t);
    if (exit == SequentialExit::Continue) continue;
    if (t < trials.size()) return {};  // answered past a boundary
    return {exit == SequentialExit::Upper ? "significant" : "not significant",
            stagewisePValue(boundaries, correct, t)};
  }
  return {};
}

Json intervalJson(const Interval& interval) {
  return Json::array({interval.lower, interval.upper ? Json(*interval.upper) : Json(nullptr)});
}

std::optional<Json> computedFigures(const Json& run) {
  const Json* trials = memberOf(run, "trials");
  if (trials == nullptr) return std::nullopt;
  const auto summary = summarizeTrials(*trials);
  const auto design = declaredDesign(run);
  if (!summary || !design) return std::nullopt;

  Outcome outcome;
  if (keptBlind(run))
    outcome = design->kind == AbxDesign::Kind::Fixed ? fixedOutcome(*design, *summary)
                                                     : sequentialOutcome(*design, *trials);
  const DPrime d_prime = abxDPrimeEstimate(summary->correct, summary->total);

  Json figures = abxSummaryJson(*summary);
  figures["design"] = designJson(*design);
  figures["target"] = design->trials;
  figures["stopped_early"] = summary->total < design->trials;
  figures["decision"] = outcome.decision;
  figures["p"] = outcome.p ? Json(*outcome.p) : Json(nullptr);
  figures["ci95"] = intervalJson(clopperPearson95(summary->correct, summary->total));
  figures["d_prime"] = d_prime.estimate ? Json(*d_prime.estimate) : Json(nullptr);
  figures["d_prime_ci95"] = intervalJson(d_prime.ci95);
  figures["d_prime_model"] = kDPrimeModel;
  figures["power"] = powerJson(*design);
  if (design->kind == AbxDesign::Kind::Sequential)
    figures["boundaries"] = boundariesJson(sequentialBoundaries(design->trials, design->alpha, design->p1));
  return figures;
}

}  // namespace

std::optional<Json> runFigures(const Json& run) {
  // Boost.Math reports what it cannot evaluate by throwing; the inputs here
  // are bounded so that it never should, and a figure it could not give is
  // no figure rather than an exception through the server.
  try {
    return computedFigures(run);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace qm
