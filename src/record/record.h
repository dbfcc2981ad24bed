#pragma once
// Comparison records: the embedded schema, conclusion of a submission into a
// validated record file that never overwrites anything, and project registration.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "session/session.h"

namespace qm {

// What the request loop hands back once a record has been concluded.
struct RunOutcome {
  int status = 0;
  std::vector<std::string> lines;  // written to standard error, each with a newline
};

struct RecordDestination {
  enum class Kind { Directory, Project };
  Kind kind = Kind::Directory;
  std::filesystem::path dir;                 // working directory, or the absolute project dir
  std::optional<std::filesystem::path> out;  // --out, Directory only
};

struct Registration {
  enum class Kind { NotAttempted, Registered, Failed };
  Kind kind = Kind::NotAttempted;
  std::string error;
  std::string recovery;
};

struct Conclusion {
  std::string path;
  Registration registration;
  std::optional<Json> reveal;  // blind sessions only
  std::optional<Json> abx{};   // the run the summary stands on, see abxResponse()
  // A line for standard error when the record is in place but could not be
  // made durable; the conclusion still succeeds.
  std::optional<std::string> warning = std::nullopt;
  // Blind sessions only: the alignment pairs, withheld from the session
  // document until now, so the page can name offsets with the files.
  std::optional<Json> alignment = std::nullopt;
};

struct RecordError {
  enum class Kind { AlreadyConcluded, InvalidJson, SchemaViolation, RecordExists, WriteFailed };
  Kind kind;
  std::string message;  // the text the page shows after "Conclude refused: "
  int status() const;   // 409, 400, 400, 409, 500
};

class RecordValidator;

struct RecordSink {
  std::string schema_id;
  std::string created_at;
  RecordDestination destination;
  std::shared_ptr<const RecordValidator> validator;
  bool concluded = false;
};

// Compiles the embedded schema and remembers the launch time; a failure is the
// launch error message.
std::expected<RecordSink, std::string> createRecordSink(RecordDestination destination,
                                                        std::chrono::system_clock::time_point now);

// Assembles, validates and writes the record for one POST "/record" body.
std::expected<Conclusion, RecordError> concludeRecord(const std::string& body,
                                                      const Session& session, RecordSink& sink);

// The success response body: "path", and "abx" / "alignment" / "registration" / "reveal" when present.
Json conclusionResponse(const Conclusion& conclusion);

// Exit status and standard-error lines after a conclusion.
RunOutcome runOutcomeFor(const Conclusion& conclusion);

// Runs `quellmark-project import --project DIR RECORD` and reads its outcome.
Registration registerRecord(const std::filesystem::path& project_dir,
                            const std::filesystem::path& record_path);

// Validation against the embedded schema alone (at most five messages joined
// with "; "); exposed for tests that cross-check against another validator.
std::optional<std::string> schemaErrors(const RecordSink& sink, const Json& record);

// The embedded schema text.
std::string_view embeddedRecordSchema();

}  // namespace qm
