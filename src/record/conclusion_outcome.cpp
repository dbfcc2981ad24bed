/*
 * Turns a concluded record into its two reports. The JSON success body carries the registration
 * error and recovery as given. The exit status and standard-error lines pass every text through
 * terminalText. A failed registration is the only case that gives status 1, and a warning line is
 * reported whatever the registration did.
 */
#include "common/text.h"
#include "record/record.h"

namespace qm {
namespace {

// Removes trailing white space. Text that is empty or all white space comes back empty, because
// npos makes the erase start at 0. Example: "manifest locked\n" becomes "manifest locked".
std::string withoutTrailingWhiteSpace(std::string text) {
  auto end = text.find_last_not_of(" \t\n\r\f\v");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace

Json conclusionResponse(const Conclusion& conclusion) {
  Json response = {{"path", conclusion.path}};
  // NotAttempted adds no "registration" member. Failed keeps the error untrimmed, so a trailing
  // newline stays in the body.
  switch (conclusion.registration.kind) {
    case Registration::Kind::NotAttempted:
      break;
    case Registration::Kind::Registered:
      response["registration"] = {{"registered", true}};
      break;
    case Registration::Kind::Failed:
      response["registration"] = {{"registered", false},
                                  {"error", conclusion.registration.error},
                                  {"recovery", conclusion.registration.recovery}};
      break;
  }
  if (conclusion.reveal) response["reveal"] = *conclusion.reveal;
  if (conclusion.abx) response["abx"] = *conclusion.abx;
  if (conclusion.alignment) response["alignment"] = *conclusion.alignment;
  return response;
}

RunOutcome runOutcomeFor(const Conclusion& conclusion) {
  RunOutcome outcome;
  if (conclusion.warning) outcome.lines.push_back(terminalText(*conclusion.warning));
  if (conclusion.registration.kind != Registration::Kind::Failed) return outcome;
  outcome.status = 1;
  // The tool's output and the path reach the terminal: control characters
  // are shown as U+FFFD there, while the response keeps them as JSON escapes.
  outcome.lines.push_back(terminalText("quellmark-compare: the record was saved to " + conclusion.path +
                                       " but could not be registered with the project:"));
  // An error that trims to nothing gets no line of its own, which leaves only the saved line and
  // the recovery.
  if (auto error = withoutTrailingWhiteSpace(conclusion.registration.error); !error.empty())
    outcome.lines.push_back(terminalText(error));
  outcome.lines.push_back(terminalText(conclusion.registration.recovery));
  return outcome;
}

}  // namespace qm
