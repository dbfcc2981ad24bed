// `verify RECORD [FILE…]`: the record's own checks and its files, as lines or
// as one JSON document.
#include <cmath>

#include "common/text.h"
#include "project/project.h"
#include "record/record.h"
#include "record/schema_validator.h"
#include "review/file_check.h"
#include "review/record_check.h"
#include "review/record_input.h"
#include "review/review.h"
#include "review/review_text.h"

namespace qm {
namespace {

using Outcome = FileCheck::Outcome;

// The same word serves the text line and the "status" member of the JSON report.
const char* outcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::Matches: return "matches";
    case Outcome::Differs: return "differs";
    case Outcome::NotFound: return "not found";
    case Outcome::Unchecked: return "unchecked";
    case Outcome::NoCandidate: return "matches no candidate";
    case Outcome::Unreadable: return "cannot be read";
  }
  return "";
}

// The same test as countOf: an unsigned integer, or a float that is non-negative, whole and below
// 2^63, so the cast to uint64 stays in range.
bool isCount(const Json& value) {
  return value.is_number_unsigned() ||
         (value.is_number_float() && value.get<double>() >= 0 && std::trunc(value.get<double>()) == value.get<double>() &&
          value.get<double>() < 0x1p63);
}

// The run's counts as the record stores them; `exact` writes the p-value in
// full instead of to four digits.
std::string recordedScore(const AbxRunCheck& check, bool exact) {
  // The score is formatted only when all three members have usable types. Otherwise each member is
  // shown as compact JSON, so a wrong type appears just as stored, e.g. correct "12".
  if (isCount(check.recorded_correct) && isCount(check.recorded_total) && check.recorded_p_value.is_number())
    return abxScoreText(static_cast<std::uint64_t>(check.recorded_correct.get<double>()),
                        static_cast<std::uint64_t>(check.recorded_total.get<double>()),
                        check.recorded_p_value.get<double>(), exact);
  return "correct " + compactJson(check.recorded_correct) + ", total " + compactJson(check.recorded_total) +
         ", p_value " + compactJson(check.recorded_p_value);
}

// One recomputed member that the record holds otherwise.
std::string differenceText(const AbxRunCheck::Difference& difference) {
  // Arrays and objects are not printed inline; only scalar differences show both values.
  if (difference.recorded.is_structured() || difference.recomputed.is_structured())
    return difference.member + " is not what the design and trials give";
  return difference.member + " " + compactJson(difference.recorded) + ", the design and trials give " +
         compactJson(difference.recomputed);
}

std::string abxLine(const AbxRunCheck& check, Colour colour) {
  const std::string lead = "abx run " + std::to_string(check.run) + "  ";
  // Without a recomputation there is nothing to compare with, so only the recorded score and the
  // reason are given.
  if (!check.recomputed)
    return lead + recordedScore(check, false) + "  " + paint("cannot be recomputed", Tone::Bad, colour) +
           " (its trials are missing or more than " + std::to_string(kMaxAbxTrials) + ")";
  if (check.agrees) return lead + recordedScore(check, false) + "  " + paint("agrees", Tone::Good, colour);
  std::vector<std::string> reasons;
  std::string recorded = recordedScore(check, false);
  // A score mismatch reports the recomputed score as well. If both render the same to four digits,
  // both are redone in full so the reader sees where they part.
  if (!check.score_agrees) {
    const AbxSummary& trials = *check.recomputed;
    std::string recomputed = abxScoreText(trials.correct, trials.total, trials.p_value, false);
    // A p-value that differs only beyond four digits is shown in full.
    if (recorded == recomputed) {
      recorded = recordedScore(check, true);
      recomputed = abxScoreText(trials.correct, trials.total, trials.p_value, true);
    }
    reasons.push_back("the trials give " + recomputed);
  }
  for (const auto& difference : check.differences) reasons.push_back(differenceText(difference));
  std::string why;
  // Reasons are joined with "; ", each through oneLine, so a recorded value cannot break the line.
  for (const auto& reason : reasons) why += (why.empty() ? "" : "; ") + oneLine(reason);
  return lead + recorded + "  " + paint("differs", Tone::Bad, colour) + " (" + why + ")";
}

std::string fileLine(const FileCheck& check, Colour colour) {
  std::string line = (check.label.empty() ? std::string("FILE") : oneLine(check.label)) + "  " +
                     (check.name.empty() ? std::string("?") : oneLine(check.name)) + "  ";
  // The short digest is shown only when the record holds one and the file was actually checked.
  if (!check.sha256.empty() && check.outcome != Outcome::Unchecked) line += shortDigest(check.sha256) + "  ";
  // Only Matches is green; every other outcome, Unchecked included, is red.
  line += paint(outcomeText(check.outcome), check.outcome == Outcome::Matches ? Tone::Good : Tone::Bad, colour);
  if (!check.detail.empty()) line += " (" + oneLine(check.detail) + ")";
  return line;
}

std::string textReport(const RecordChecks& checks, const std::vector<FileCheck>& files, Colour colour) {
  std::string out = "schema  ";
  out += checks.invalid ? paint("invalid", Tone::Bad, colour) + ": " + oneLine(*checks.invalid)
                        : paint("valid", Tone::Good, colour);
  out += "\n";
  for (const auto& run : checks.abx) out += abxLine(run, colour) + "\n";
  for (const auto& file : files) out += fileLine(file, colour) + "\n";
  return out;
}

Json jsonReport(const std::string& record, const RecordChecks& checks, const std::vector<FileCheck>& files,
                bool agrees) {
  // "valid" is true exactly when checks.invalid holds no message, and "errors" is added only in
  // that invalid case.
  Json schema = {{"valid", !checks.invalid}};
  if (checks.invalid) schema["errors"] = *checks.invalid;
  Json abx = Json::array();
  for (const auto& run : checks.abx) {
    Json entry = {{"run", run.run},
                  {"agrees", run.agrees},
                  {"recorded",
                   {{"correct", run.recorded_correct}, {"total", run.recorded_total}, {"p_value", run.recorded_p_value}}},
                  {"recomputed", run.recomputed ? abxSummaryJson(*run.recomputed) : Json(nullptr)}};
    if (!run.differences.empty()) {
      Json differences = Json::array();
      for (const auto& difference : run.differences)
        differences.push_back(
            {{"member", difference.member}, {"recorded", difference.recorded}, {"recomputed", difference.recomputed}});
      entry["differences"] = std::move(differences);
    }
    abx.push_back(std::move(entry));
  }
  Json found = Json::array();
  for (const auto& file : files) {
    // "status" and "path" are always written; the other members appear only when non-empty.
    Json entry = {{"status", outcomeText(file.outcome)}, {"path", file.path}};
    if (!file.label.empty()) entry["label"] = file.label;
    if (!file.sha256.empty()) entry["sha256"] = file.sha256;
    if (!file.found_at.empty()) entry["found_at"] = file.found_at;
    if (!file.detail.empty()) entry["detail"] = file.detail;
    found.push_back(std::move(entry));
  }
  return Json{{"record", record}, {"agrees", agrees}, {"schema", schema}, {"abx", abx}, {"files", found}};
}

ReviewOutput failed(std::string message) { return ReviewOutput{1, {}, {std::move(message)}}; }

}  // namespace

// The schema, the record and the optional manifest are loaded in that order. A failure in any of
// them ends with status 1 and a single error line, before any check runs.
ReviewOutput verifyRecord(const VerifyRequest& request) {
  auto validator = RecordValidator::compile(embeddedRecordSchema());
  if (!validator) return failed(validator.error());
  auto record = readRecordFile(request.record, (*validator)->id());
  if (!record) return failed(record.error().message);

  std::optional<ProjectManifest> manifest;
  if (request.project) {
    auto loaded = loadManifest(*request.project);
    if (!loaded) return failed(loaded.error().message());
    manifest = std::move(*loaded);
  }

  const RecordChecks checks = checkRecord(*record, **validator);
  // The search gets the record's directory, the files named in the request and the manifest when
  // one was loaded.
  const FileSearch search{request.record.parent_path(), request.files, manifest ? &*manifest : nullptr};
  const std::vector<FileCheck> files = checkFiles(*record, search);

  // Agreement needs a valid record, every ABX run agreeing and every file entry Matches. With no
  // runs or no file entries, those loops leave it unchanged.
  bool agrees = !checks.invalid;
  for (const auto& run : checks.abx) agrees = agrees && run.agrees;
  for (const auto& file : files) agrees = agrees && file.outcome == Outcome::Matches;

  ReviewOutput output;
  // Status 1 covers any disagreement, not only failure to read; the report itself is written to
  // `out` in both cases.
  output.status = agrees ? 0 : 1;
  // The document keeps every name as recorded; only the characters that
  // could reorder or rewrite the terminal's line are written escaped.
  output.out = request.json
                   ? terminalJson(prettyJson(jsonReport(displayPath(request.record), checks, files, agrees))) + "\n"
                   : textReport(checks, files, request.colour);
  return output;
}

}  // namespace qm
