/*
 * Checks a parsed record against rules its schema cannot express and returns the first rule it
 * breaks as a message. recordRuleViolation collects the candidates' labels once. It then runs
 * labelViolation over the result's preference and each observation. Only when "ext" is an object
 * does it go on to extensionViolation and then alignmentViolation. Each check returns at its first
 * failure, so later rules are never reached, and members of an unexpected shape are skipped rather
 * than reported.
 */
#include "record/record_rules.h"

#include <vector>

#include "common/text.h"

namespace qm {
namespace {

// The lanes a record can name: its candidates' labels.
std::vector<std::string> candidateLabels(const Json& record) {
  // A missing or non-array "candidates", or a candidate without a string label, adds nothing, so
  // labels can be empty; then every non-null preference or candidate fails.
  std::vector<std::string> labels;
  if (const Json* candidates = memberOf(record, "candidates"); candidates && candidates->is_array())
    for (const auto& candidate : *candidates)
      if (const Json* label = memberOf(candidate, "label"); label && label->is_string())
        labels.push_back(label->get<std::string>());
  return labels;
}

// ["A", "B"]. Appended piece by piece: GCC 12 at -O3 reports a false
// -Wrestrict on chained operator+ of short strings (GCC bug 105329).
std::string labelList(const std::vector<std::string>& labels) {
  std::string shown = "[";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) shown += ", ";
    shown += quoteText(labels[i]);
  }
  shown += "]";
  return shown;
}

// True only for a JSON string equal to a label, so a number, null or object is never among them;
// {"preference": 1} is refused.
bool among(const Json& value, const std::vector<std::string>& labels) {
  if (!value.is_string()) return false;
  for (const auto& label : labels)
    if (value == label) return true;
  return false;
}

std::optional<std::string> labelViolation(const Json& record, const std::vector<std::string>& labels) {
  const std::string shown = labelList(labels);
  if (const Json* result = memberOf(record, "result")) {
    const Json* preference = memberOf(*result, "preference");
    // An absent or null preference passes; only a present, non-null value is checked.
    if (preference && !preference->is_null() && !among(*preference, labels))
      return "result.preference must be null or one of the candidate labels " + shown + ", got " +
             compactJson(*preference);
  }
  if (const Json* observations = memberOf(record, "observations"); observations && observations->is_array()) {
    for (std::size_t i = 0; i < observations->size(); ++i) {
      const Json* candidate = memberOf((*observations)[i], "candidate");
      // Unlike the preference, a present null candidate is refused because among rejects
      // non-strings, while an observation without the member passes.
      if (candidate && !among(*candidate, labels))
        return "observations[" + std::to_string(i) + "].candidate must be one of the candidate labels " +
               shown + ", got " + compactJson(*candidate);
    }
  }
  return std::nullopt;
}

std::optional<std::string> extensionViolation(const Json& ext) {
  // Any member other than the two names fails, and the first such name in the object's iteration
  // order is the one reported.
  for (const auto& [name, value] : ext.items()) {
    if (name != "quellmark.abx" && name != "quellmark.alignment")
      return "ext member " + quoteText(name) + " is not one this program records; it writes only "
             "\"quellmark.abx\" and \"quellmark.alignment\"";
  }
  return std::nullopt;
}

std::optional<std::string> alignmentViolation(const Json& ext, const std::vector<std::string>& labels) {
  const Json* alignment = memberOf(ext, "quellmark.alignment");
  const Json* pairs = alignment ? memberOf(*alignment, "pairs") : nullptr;
  if (pairs == nullptr || !pairs->is_array()) return std::nullopt;
  // Pairs may also name the source lane, so SRC is added to a copy: with candidates A and B the
  // allowed lanes are A, B and SRC.
  std::vector<std::string> lanes = labels;
  lanes.push_back("SRC");
  for (std::size_t i = 0; i < pairs->size(); ++i) {
    // For each pair "lane" is checked before "reference"; an absent end passes.
    for (const char* end : {"lane", "reference"}) {
      const Json* named = memberOf((*pairs)[i], end);
      if (named && !among(*named, lanes))
        return "ext.quellmark.alignment.pairs[" + std::to_string(i) + "]." + end +
               " must be one of the lanes " + labelList(lanes) + ", got " + compactJson(*named);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> recordRuleViolation(const Json& record) {
  const std::vector<std::string> labels = candidateLabels(record);
  if (auto violation = labelViolation(record, labels)) return violation;
  const Json* ext = memberOf(record, "ext");
  // A record without an object "ext" can break only the label rules.
  if (ext == nullptr || !ext->is_object()) return std::nullopt;
  if (auto violation = extensionViolation(*ext)) return violation;
  return alignmentViolation(*ext, labels);
}

}  // namespace qm
