/*
 * Checks a record on its own, without its files. checkRecord runs the schema validator, then the
 * program's record rules, and checks every ABX run that abxRuns finds. checkRun recomputes each
 * run's summary from its trials and compares the stored correct, total and p_value exactly. It
 * then passes the run to figureDifferences, which compares every other member the server derives.
 * A run agrees only when its score agrees and no derived member differs.
 */
#include "review/record_check.h"

#include "record/abx_design.h"
#include "record/abx_run_figures.h"
#include "record/record_rules.h"
#include "record/schema_validator.h"

namespace qm {
namespace {

// An absent member yields a reference to a function-local static null, so callers can compare it
// with == and keep the reference past the call.
const Json& memberOrNull(const Json& value, std::string_view name) {
  static const Json null;
  const Json* member = memberOf(value, name);
  return member ? *member : null;
}

// What the server writes beside the counts, recomputed the same way. A run
// from before designs has only its stopped_early to check, against its target.
std::vector<AbxRunCheck::Difference> figureDifferences(const Json& run, const AbxSummary& summary) {
  std::vector<AbxRunCheck::Difference> differences;
  // An absent recorded member reads as null, so it differs from any non-null recomputed value and
  // is reported with recorded null.
  const auto compare = [&](const char* member, const Json& recomputed) {
    const Json& recorded = memberOrNull(run, member);
    if (recorded != recomputed) differences.push_back({member, recorded, recomputed});
  };
  // Without a design only stopped_early is checked, and only when a count named target exists:
  // target 16 with 10 trials gives 10 < 16, so true.
  if (memberOf(run, "design") == nullptr) {
    if (const auto target = countMember(run, "target")) compare("stopped_early", summary.total < *target);
    return differences;
  }
  const auto figures = runFigures(run);
  // An unreadable design gives one difference named "design" with recomputed null, and no figure
  // is compared.
  if (!figures) {
    compare("design", nullptr);
    return differences;
  }
  for (const char* member : kRunFigureNames) {
    const std::string_view name = member;
    if (name == "correct" || name == "total" || name == "p_value") continue;  // the score's own check
    compare(member, memberOrNull(*figures, name));
  }
  return differences;
}

AbxRunCheck checkRun(const Json& run, std::size_t index) {
  AbxRunCheck check;
  check.run = index;
  check.recorded_correct = memberOrNull(run, "correct");
  check.recorded_total = memberOrNull(run, "total");
  check.recorded_p_value = memberOrNull(run, "p_value");
  if (const Json* trials = memberOf(run, "trials")) check.recomputed = summarizeTrials(*trials);
  // With no trials member, or none summarized, the run keeps score_agrees and agrees false and
  // gets no differences.
  if (!check.recomputed) return check;
  // The counts compare as numbers (4.0 is the integer 4, as the schema
  // reads it); the p-value must be the very double the server computed.
  const bool numbers = check.recorded_correct.is_number() && check.recorded_total.is_number() &&
                       check.recorded_p_value.is_number();
  // All three must be numbers first, so get<double>() is never reached on a null or string
  // p_value.
  check.score_agrees = numbers && check.recorded_correct == Json(check.recomputed->correct) &&
                 check.recorded_total == Json(check.recomputed->total) &&
                 check.recorded_p_value.get<double>() == check.recomputed->p_value;
  check.differences = figureDifferences(run, *check.recomputed);
  check.agrees = check.score_agrees && check.differences.empty();
  return check;
}

}  // namespace

// No ext, no quellmark.abx, or a runs member that is not an array all give an empty list.
std::vector<const Json*> abxRuns(const Json& record) {
  std::vector<const Json*> runs;
  const Json* ext = memberOf(record, "ext");
  const Json* abx = ext ? memberOf(*ext, "quellmark.abx") : nullptr;
  if (abx == nullptr) return runs;
  const Json* listed = memberOf(*abx, "runs");
  if (listed == nullptr) {
    runs.push_back(abx);
  } else if (listed->is_array()) {
    for (const auto& run : *listed) runs.push_back(&run);
  }
  return runs;
}

RecordChecks checkRecord(const Json& record, const RecordValidator& validator) {
  RecordChecks checks;
  checks.invalid = validator.errors(record);
  // The record rules are consulted only when the schema reports nothing, so invalid holds messages
  // from one source only.
  if (!checks.invalid) checks.invalid = recordRuleViolation(record);
  const auto runs = abxRuns(record);
  // Runs are numbered from 1 in record order and checked whether or not the record is valid.
  for (std::size_t i = 0; i < runs.size(); ++i) checks.abx.push_back(checkRun(*runs[i], i + 1));
  return checks;
}

}  // namespace qm
