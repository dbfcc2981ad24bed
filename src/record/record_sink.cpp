/*
 * Turns a submitted JSON body into the record file for one session. createRecordSink compiles the
 * embedded schema and fixes the creation time once. concludeRecord then parses the body and builds
 * the record from the session's lanes plus a chosen set of submission members. The record is
 * checked against the schema, then against recordRuleViolation, and only then written, after which
 * the sink is marked concluded. Every failure comes back as a RecordError whose kind maps to a
 * status code, and since the sink stays unconcluded until a write succeeds, a refused attempt can
 * be retried.
 */
#include <system_error>

#include "common/text.h"
#include "common/timestamp.h"
#include "record/json_parse.h"
#include "record/record.h"
#include "record/record_ext.h"
#include "record/record_rules.h"
#include "record/record_writer.h"
#include "record/schema_validator.h"
#include "record/ulid.h"

namespace qm {
namespace {

RecordError schemaViolation(const std::string& detail) {
  return {RecordError::Kind::SchemaViolation, "record does not conform to the schema: " + detail};
}

// Only label, path, sha256 and size, plus asset and project when set, reach the record; the lane's
// other facts stay out.
Json candidateObject(const CandidateFacts& lane) {
  Json candidate = {
      {"label", lane.label}, {"path", lane.path}, {"sha256", lane.sha256}, {"size", lane.size}};
  if (lane.asset) candidate["asset"] = *lane.asset;
  if (lane.project) candidate["project"] = *lane.project;
  return candidate;
}

// Takes the candidate by value so the record's copy is untouched; the tests expect a lane measured
// at minus infinity to be revealed with measured_lufs null and its gain kept.
Json revealEntry(Json candidate, const LoudnessMatch& loudness, const LaneLoudness& lane) {
  if (loudness.enabled) {
    candidate["measured_lufs"] = finiteOr(lane.measured_lufs, nullptr);
    candidate["gain_db"] = finiteOr(lane.gain_db, 0.0);
  }
  return candidate;
}

// Only these members of the submission reach the record, and "ext" only
// through recordExtension. The submission's members are moved, not copied:
// a large body is held once.
Json assembleRecord(Json&& body, const std::string& id, const std::string& completed_at,
                    const Json& candidates, const Session& session, const RecordSink& sink) {
  // Returns a pointer into body so the member can be moved out; a body that is not an object, such
  // as an array or a bare number, offers no members, leaving result null for the schema to refuse.
  const auto member = [&](const char* name) -> Json* {
    if (!body.is_object()) return nullptr;
    auto it = body.find(name);
    return it == body.end() ? nullptr : &*it;
  };
  // The fixed members come from the sink and session, so any "id", "schema" or "mode" in the body
  // is ignored.
  Json record = {
      {"schema", sink.schema_id},
      {"id", id},
      {"created_at", sink.created_at},
      {"completed_at", completed_at},
      {"candidates", candidates},
      {"mode", session.blind ? "ab-blind-randomized" : "ab"},
      {"playback", {{"loudness_match", openLoudnessMatch(session)}}},
  };
  Json* result = member("result");
  Json* observations = member("observations");
  Json* loops = member("loops");
  Json* context = member("context");
  // A missing result becomes null and missing observations or loops become empty arrays; context
  // appears only when submitted.
  record["result"] = result ? std::move(*result) : Json(nullptr);
  record["observations"] = observations ? std::move(*observations) : Json::array();
  record["loops"] = loops ? std::move(*loops) : Json::array();
  if (context) record["context"] = std::move(*context);
  if (const Json* ext = member("ext")) {
    if (auto extension = recordExtension(*ext, session)) record["ext"] = std::move(*extension);
  }
  return record;
}

std::filesystem::path destinationFor(const RecordDestination& destination, const std::string& id) {
  const std::string name = id + ".json";
  // Project records go to dir/evaluations/<id>.json; otherwise --out, when given, names the file,
  // else <id>.json in dir.
  if (destination.kind == RecordDestination::Kind::Project)
    return destination.dir / "evaluations" / name;
  // operator/ lets an absolute --out replace the working directory.
  return destination.out ? destination.dir / *destination.out : destination.dir / name;
}

}  // namespace

int RecordError::status() const {
  // Both conflicts give 409: a sink already concluded and a destination already taken.
  switch (kind) {
    case Kind::AlreadyConcluded:
      return 409;
    case Kind::InvalidJson:
      return 400;
    case Kind::SchemaViolation:
      return 400;
    case Kind::RecordExists:
      return 409;
    case Kind::WriteFailed:
      return 500;
  }
  // Reached only for a value outside the listed kinds.
  return 500;
}

std::expected<RecordSink, std::string> createRecordSink(RecordDestination destination,
                                                        std::chrono::system_clock::time_point now) {
  // Compiled once per sink; created_at comes from the passed launch time, so every attempt on this
  // sink records the same value.
  auto validator = RecordValidator::compile(embeddedRecordSchema());
  if (!validator) return std::unexpected(validator.error());
  RecordSink sink;
  sink.schema_id = (*validator)->id();
  sink.created_at = utcTimestamp(now);
  sink.destination = std::move(destination);
  sink.validator = std::move(*validator);
  return sink;
}

std::optional<std::string> schemaErrors(const RecordSink& sink, const Json& record) {
  // A default-constructed sink has no validator, and reporting that as an error refuses the record
  // instead of writing it unvalidated.
  if (!sink.validator) return std::string("no schema has been compiled");
  return sink.validator->errors(record);
}

namespace {

std::expected<Conclusion, RecordError> concludeSteps(const std::string& body, const Session& session,
                                                     RecordSink& sink) {
  // Checked before parsing, so a second conclusion is refused without further work.
  if (sink.concluded)
    return std::unexpected(RecordError{RecordError::Kind::AlreadyConcluded,
                                       "this session has already been concluded"});

  auto submission = parseJsonText(body);
  if (!submission)
    return std::unexpected(RecordError{RecordError::Kind::InvalidJson,
                                       "record is not valid JSON: " + submission.error()});

  const Json candidates =
      Json::array({candidateObject(session.lane_a), candidateObject(session.lane_b)});

  // Identifier generation reads the randomness source, and a failure there is reported as a failed
  // write before anything is written.
  auto id = newUlid(std::chrono::system_clock::now());
  if (!id) return std::unexpected(RecordError{RecordError::Kind::WriteFailed, id.error()});

  std::optional<Json> reveal;
  if (session.blind) {
    reveal = Json::array({revealEntry(candidates[0], session.loudness, session.loudness.a),
                          revealEntry(candidates[1], session.loudness, session.loudness.b)});
  }

  const Json record = assembleRecord(
      std::move(*submission), *id, utcTimestamp(std::chrono::system_clock::now()), candidates, session, sink);
  // The schema runs first so the rules see records of the expected shape; both kinds of failure
  // share the schema-violation prefix and status 400.
  if (auto errors = schemaErrors(sink, record)) return std::unexpected(schemaViolation(*errors));
  // The rules take the labels from the record's candidates: the session's lanes.
  if (auto violation = recordRuleViolation(record)) return std::unexpected(schemaViolation(*violation));

  const auto destination = destinationFor(sink.destination, *id);
  // Only project destinations get their directories created; a directory destination whose --out
  // names a missing folder fails in writeRecordFile.
  if (sink.destination.kind == RecordDestination::Kind::Project) {
    std::error_code error;
    std::filesystem::create_directories(destination.parent_path(), error);
    if (error)
      return std::unexpected(RecordError{
          RecordError::Kind::WriteFailed,
          "cannot create " + displayPath(destination.parent_path()) + ": " + osErrorText(error)});
  }

  auto written = writeRecordFile(destination, prettyJson(record));
  if (!written) return std::unexpected(written.error());
  // Set only after the file is written, so every earlier refusal leaves the sink able to conclude.
  sink.concluded = true;

  Conclusion conclusion;
  conclusion.path = displayPath(destination);
  conclusion.reveal = std::move(reveal);
  if (session.blind && !session.alignment.empty()) conclusion.alignment = alignmentJson(session.alignment);
  // Read from the record as written, so the ABX response exists only when the assembled ext kept
  // that member.
  if (auto abx = record.find("ext"); abx != record.end() && abx->contains("quellmark.abx")) {
    conclusion.abx = abxResponse((*abx)["quellmark.abx"]);
  }
  conclusion.warning = std::move(written->warning);
  if (sink.destination.kind == RecordDestination::Kind::Project)
    conclusion.registration = registerRecord(sink.destination.dir, destination);
  return conclusion;
}

}  // namespace

std::expected<Conclusion, RecordError> concludeRecord(const std::string& body,
                                                      const Session& session, RecordSink& sink) {
  // A request must never end the process: running out of memory on a large
  // body, or a JSON library error, is answered like any failed write.
  try {
    return concludeSteps(body, session, sink);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RecordError{RecordError::Kind::WriteFailed, "not enough memory"});
  } catch (const std::exception& error) {
    return std::unexpected(RecordError{RecordError::Kind::WriteFailed, error.what()});
  }
}

}  // namespace qm
