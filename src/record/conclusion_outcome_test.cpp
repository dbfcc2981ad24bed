/*
 * Table tests for conclusionResponse, runOutcomeFor and RecordError::status. Each case builds a
 * Conclusion from one fixed record path and a Registration, and sometimes a reveal. It then
 * compares the compact JSON, or the exit status and standard-error lines, exactly.
 */
#include <gtest/gtest.h>

#include "record/record.h"

namespace qm {
namespace {

// A failed registration whose recovery is the import command for the fixed path, so every failed
// case expects the same recovery line.
Registration failed(std::string error) {
  return {Registration::Kind::Failed, std::move(error),
          "quellmark project import /p/evaluations/r.json"};
}

TEST(ConclusionResponse, CarriesThePathAndWhatIsPresent) {
  struct Case {
    const char* name;
    Registration registration;
    std::optional<Json> reveal;
    std::string expected;
  };
  const Case cases[] = {
      {"open, not a project", {}, std::nullopt, R"({"path":"/p/evaluations/r.json"})"},
      {"registered", {Registration::Kind::Registered, "", ""}, std::nullopt,
       R"({"path":"/p/evaluations/r.json","registration":{"registered":true}})"},
      {"registration failed", failed("manifest locked\n"), std::nullopt,
       R"({"path":"/p/evaluations/r.json","registration":{"error":"manifest locked\n",)"
       R"("recovery":"quellmark project import /p/evaluations/r.json","registered":false}})"},
      {"control characters stay escaped", failed(std::string("a\0b\x1b\n", 5)), std::nullopt,
       R"({"path":"/p/evaluations/r.json","registration":{"error":"a\u0000b\u001b\n",)"
       R"("recovery":"quellmark project import /p/evaluations/r.json","registered":false}})"},
      {"blind", {}, Json::parse(R"([{"label":"A"},{"label":"B"}])"),
       R"({"path":"/p/evaluations/r.json","reveal":[{"label":"A"},{"label":"B"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compactJson(conclusionResponse({"/p/evaluations/r.json", c.registration, c.reveal})),
              c.expected);
  }
}

TEST(RunOutcome, ReportsAFailedRegistrationOnly) {
  const std::string saved =
      "quellmark-compare: the record was saved to /p/evaluations/r.json but could not be "
      "registered with the project:";
  const std::string recovery = "quellmark project import /p/evaluations/r.json";
  struct Case {
    const char* name;
    Registration registration;
    int status;
    std::vector<std::string> lines;
  };
  // Only Failed sets status 1 and adds lines: the saved line, then the trimmed error if anything
  // but white space is left, then the recovery.
  const Case cases[] = {
      {"not attempted", {}, 0, {}},
      {"registered", {Registration::Kind::Registered, "", ""}, 0, {}},
      {"failed with a message", failed("manifest locked\n"), 1, {saved, "manifest locked", recovery}},
      {"failed with trailing white space", failed("line one\nline two \t\r\n\n"), 1,
       {saved, "line one\nline two", recovery}},
      {"failed silently", failed(""), 1, {saved, recovery}},
      {"failed with white space only", failed(" \n\t\n"), 1, {saved, recovery}},
      {"failed with control characters", failed(std::string("a\0b\x1b[31mc\rd\x7f\xc2\x9b!\n", 16)), 1,
       {saved, "a\uFFFDb\uFFFD[31mc\uFFFDd\uFFFD\uFFFD!", recovery}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOutcome outcome = runOutcomeFor({"/p/evaluations/r.json", c.registration, std::nullopt});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.lines, c.lines);
  }
}

TEST(RecordError, HasTheStatusOfItsKind) {
  // Two kinds share 409 and two share 400, so the table checks each kind rather than each distinct
  // status.
  const std::pair<RecordError::Kind, int> cases[] = {
      {RecordError::Kind::AlreadyConcluded, 409}, {RecordError::Kind::InvalidJson, 400},
      {RecordError::Kind::SchemaViolation, 400},  {RecordError::Kind::RecordExists, 409},
      {RecordError::Kind::WriteFailed, 500},
  };
  for (const auto& [kind, status] : cases) {
    SCOPED_TRACE(status);
    EXPECT_EQ((RecordError{kind, ""}).status(), status);
  }
}

}  // namespace
}  // namespace qm
