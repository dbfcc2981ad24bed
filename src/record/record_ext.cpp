#include "record/record_ext.h"

#include "record/abx_trials.h"

namespace qm {

std::optional<Json> recordExtension(const Json& sent, const Session& session) {
  if (!sent.is_object()) return sent;
  Json ext = sent;

  if (auto abx = ext.find("quellmark.abx"); abx != ext.end() && abx->is_object()) {
    for (const char* computed : {"correct", "total", "p_value"}) abx->erase(computed);
    auto trials = abx->find("trials");
    if (trials != abx->end()) {
      if (auto summary = summarizeTrials(*trials)) abx->update(abxSummaryJson(*summary));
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

}  // namespace qm
