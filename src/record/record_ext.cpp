#include "record/record_ext.h"

#include "record/abx_trials.h"

namespace qm {
namespace {

// The counts, and whether the run stopped short of its target, are the
// server's: a page cannot claim a complete run it did not finish.
void scoreRun(Json& run, bool with_target) {
  if (!run.is_object()) return;
  for (const char* computed : {"correct", "total", "p_value"}) run.erase(computed);
  auto trials = run.find("trials");
  if (trials == run.end()) return;
  auto summary = summarizeTrials(*trials);
  if (!summary) return;
  run.update(abxSummaryJson(*summary));
  auto target = run.find("target");
  if (with_target && target != run.end() && target->is_number_unsigned())
    run["stopped_early"] = summary->total < target->get<std::uint64_t>();
}

}  // namespace

std::optional<Json> recordExtension(const Json& sent, const Session& session) {
  if (!sent.is_object()) return sent;
  Json ext = sent;

  if (auto abx = ext.find("quellmark.abx"); abx != ext.end() && abx->is_object()) {
    if (auto runs = abx->find("runs"); runs != abx->end() && runs->is_array()) {
      for (auto& run : *runs) scoreRun(run, /*with_target=*/true);
    } else {
      scoreRun(*abx, /*with_target=*/false);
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
    return Json{{"correct", run["correct"]}, {"total", run["total"]}, {"p_value", run["p_value"]}};
  };
  auto runs = abx.find("runs");
  if (runs == abx.end()) return score(abx);
  // The first run that reached its target without feedback, discarded or
  // not: discarding a complete run must not let a later one stand in for it.
  for (std::size_t i = 0; i < runs->size(); ++i) {
    const Json& run = (*runs)[i];
    if (run["stopped_early"] == false && run["feedback"] == false) {
      Json out = score(run);
      out["run"] = i + 1;
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace qm
