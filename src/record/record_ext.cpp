#include "record/record_ext.h"

#include "record/abx_design.h"
#include "record/abx_run_figures.h"
#include "record/abx_trials.h"

namespace qm {
namespace {

// The counts, and whether the run stopped short of its target, are the
// server's: a page cannot claim a complete run it did not finish. A run also
// gets its decision, effect size and power from its design and trials.
void scoreRun(Json& run, bool with_design) {
  if (!run.is_object()) return;
  for (const char* computed : kRunFigureNames)
    if (std::string_view(computed) != "design" && std::string_view(computed) != "target") run.erase(computed);
  auto trials = run.find("trials");
  if (trials == run.end()) return;
  if (with_design) {
    if (auto figures = runFigures(run)) run.update(*figures);
    // Each design the run passed through, written as the run's own is.
    if (auto changes = run.find("design_changes"); changes != run.end() && changes->is_array())
      for (auto& change : *changes)
        if (const Json* design = memberOf(change, "design"))
          if (auto known = designFrom(*design)) change["design"] = designJson(*known);
    return;
  }
  if (auto summary = summarizeTrials(*trials)) run.update(abxSummaryJson(*summary));
}

}  // namespace

std::optional<Json> recordExtension(const Json& sent, const Session& session) {
  if (!sent.is_object()) return sent;
  Json ext = sent;

  if (auto abx = ext.find("quellmark.abx"); abx != ext.end() && abx->is_object()) {
    if (auto runs = abx->find("runs"); runs != abx->end() && runs->is_array()) {
      for (auto& run : *runs) scoreRun(run, /*with_design=*/true);
    } else {
      scoreRun(*abx, /*with_design=*/false);
    }
  }

  if (auto alignment = ext.find("quellmark.alignment");
      alignment != ext.end() && alignment->is_object()) {
    if (session.alignment.empty())
      ext.erase(alignment);
    else
      (*alignment)["pairs"] = alignmentJson(session.alignment);
  }

  if (ext.empty()) return std::nullopt;
  return ext;
}

std::optional<Json> abxResponse(const Json& abx) {
  if (!abx.is_object()) return std::nullopt;
  const auto score = [](const Json& run) {
    Json out{{"correct", run["correct"]}, {"total", run["total"]}, {"p_value", run["p_value"]}};
    for (const char* member : {"decision", "p"})
      if (run.contains(member)) out[member] = run[member];
    return out;
  };
  auto runs = abx.find("runs");
  if (runs == abx.end()) return score(abx);
  // The first run that ended as its design says, discarded or not:
  // discarding a complete run must not let a later one stand in for it.
  for (std::size_t i = 0; i < runs->size(); ++i) {
    const Json& run = (*runs)[i];
    const bool decided = run.contains("decision") ? run["decision"] != "exploratory"
                                                  : run["stopped_early"] == false && run["feedback"] == false;
    if (decided) {
      Json out = score(run);
      out["run"] = i + 1;
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace qm
