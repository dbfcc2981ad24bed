#include "review/record_check.h"

#include "common/text.h"
#include "record/schema_validator.h"
#include "review/review_text.h"

namespace qm {
namespace {

// The lanes a record can name: its candidates' labels.
std::vector<std::string> candidateLabels(const Json& record) {
  std::vector<std::string> labels;
  if (const Json* candidates = memberOf(record, "candidates"); candidates && candidates->is_array())
    for (const auto& candidate : *candidates)
      if (const Json* label = memberOf(candidate, "label"); label && label->is_string())
        labels.push_back(label->get<std::string>());
  return labels;
}

std::string labelList(const std::vector<std::string>& labels) {
  std::string shown = "[";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) shown += ", ";
    shown += quoteText(labels[i]);
  }
  return shown + "]";
}

bool among(const Json& value, const std::vector<std::string>& labels) {
  if (!value.is_string()) return false;
  for (const auto& label : labels)
    if (value == label) return true;
  return false;
}

// The rules the conclusion applies on top of the schema, with its messages:
// the verdict and the observations name candidates; "ext" holds only what
// the program writes; alignment pairs name the record's lanes or SRC.
std::optional<std::string> ruleViolation(const Json& record) {
  const std::vector<std::string> labels = candidateLabels(record);
  const std::string shown = labelList(labels);
  if (const Json* result = memberOf(record, "result")) {
    const Json* preference = memberOf(*result, "preference");
    if (preference && !preference->is_null() && !among(*preference, labels))
      return "result.preference must be null or one of the candidate labels " + shown + ", got " +
             compactJson(*preference);
  }
  if (const Json* observations = memberOf(record, "observations"); observations && observations->is_array()) {
    for (std::size_t i = 0; i < observations->size(); ++i) {
      const Json* candidate = memberOf((*observations)[i], "candidate");
      if (candidate && !among(*candidate, labels))
        return "observations[" + std::to_string(i) + "].candidate must be one of the candidate labels " +
               shown + ", got " + compactJson(*candidate);
    }
  }
  const Json* ext = memberOf(record, "ext");
  if (ext == nullptr || !ext->is_object()) return std::nullopt;
  for (const auto& [name, value] : ext->items()) {
    if (name != "quellmark.abx" && name != "quellmark.alignment")
      return "ext member " + quoteText(name) + " is not one this program records; it writes only "
             "\"quellmark.abx\" and \"quellmark.alignment\"";
  }
  const Json* alignment = memberOf(*ext, "quellmark.alignment");
  const Json* pairs = alignment ? memberOf(*alignment, "pairs") : nullptr;
  if (pairs == nullptr || !pairs->is_array()) return std::nullopt;
  std::vector<std::string> lanes = labels;
  lanes.push_back("SRC");
  for (std::size_t i = 0; i < pairs->size(); ++i) {
    for (const char* end : {"lane", "reference"}) {
      const Json* named = memberOf((*pairs)[i], end);
      if (named && !among(*named, lanes))
        return "ext.quellmark.alignment.pairs[" + std::to_string(i) + "]." + end +
               " must be one of the lanes " + labelList(lanes) + ", got " + compactJson(*named);
    }
  }
  return std::nullopt;
}

const Json& memberOrNull(const Json& value, std::string_view name) {
  static const Json null;
  const Json* member = memberOf(value, name);
  return member ? *member : null;
}

AbxRunCheck checkRun(const Json& run, std::size_t index) {
  AbxRunCheck check;
  check.run = index;
  check.recorded_correct = memberOrNull(run, "correct");
  check.recorded_total = memberOrNull(run, "total");
  check.recorded_p_value = memberOrNull(run, "p_value");
  if (const Json* trials = memberOf(run, "trials")) check.recomputed = summarizeTrials(*trials);
  if (!check.recomputed) return check;
  // The counts compare as numbers (4.0 is the integer 4, as the schema
  // reads it); the p-value must be the very double the server computed.
  const bool numbers = check.recorded_correct.is_number() && check.recorded_total.is_number() &&
                       check.recorded_p_value.is_number();
  check.agrees = numbers && check.recorded_correct == Json(check.recomputed->correct) &&
                 check.recorded_total == Json(check.recomputed->total) &&
                 check.recorded_p_value.get<double>() == check.recomputed->p_value;
  return check;
}

}  // namespace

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
  if (!checks.invalid) checks.invalid = ruleViolation(record);
  const auto runs = abxRuns(record);
  for (std::size_t i = 0; i < runs.size(); ++i) checks.abx.push_back(checkRun(*runs[i], i + 1));
  return checks;
}

}  // namespace qm
