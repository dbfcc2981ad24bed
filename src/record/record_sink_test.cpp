/*
 * Tests the sink end to end in real temporary directories. The tests cover creation from the
 * embedded schema, accepted and refused submissions, the exact bytes written, the once-only
 * conclusion, the blind reveal, project destinations and a missing randomness source. Sessions are
 * built from two fixed lanes. Directory listings taken before and after show that a refusal leaves
 * nothing behind and that a success adds exactly its record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <set>

#include "common/os_random.h"
#include "common/timestamp.h"
#include "record/record.h"
#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Two distinct 64-character hex digests, the length of a SHA-256 value, so each lane's candidate
// can be told apart in the written record.
const std::string kShaA = std::string(64, 'a');
const std::string kShaB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The launch time has a millisecond part, and created_at is expected with whole seconds only, so
// the 900 ms do not appear in it.
const auto kLaunch = std::chrono::sys_days(std::chrono::year(2026) / 12 / 14) + std::chrono::hours(9) +
                     std::chrono::minutes(35) + std::chrono::seconds(7) + std::chrono::milliseconds(900);

// Fills more facts than the record keeps; the byte-for-byte test shows only label, path, sha256
// and size written per candidate.
CandidateFacts lane(const std::string& label, const std::string& path, const std::string& sha256,
                    std::uint64_t size) {
  CandidateFacts facts;
  facts.label = label;
  facts.name = fs::path(path).filename().string();
  facts.path = path;
  facts.sha256 = sha256;
  facts.audio_id = sha256;
  facts.size = size;
  facts.frames = 48000;
  facts.sample_rate = 48000;
  facts.channels = 2;
  return facts;
}

Session openSession() {
  Session session;
  session.lane_a = lane("A", "/music/mix 1.flac", kShaA, 1024);
  session.lane_b = lane("B", "/music/mix-2.wav", kShaB, 2048);
  return session;
}

// EXPECT rather than ASSERT, since ASSERT cannot be used in a function returning a value; the
// fallback sink has no validator, so concluding with it is refused.
RecordSink sinkFor(RecordDestination destination) {
  auto sink = createRecordSink(std::move(destination), kLaunch);
  EXPECT_TRUE(sink.has_value()) << sink.error();
  return sink ? std::move(*sink) : RecordSink{};
}

RecordDestination directory(const fs::path& base, std::optional<fs::path> out = std::nullopt) {
  return {RecordDestination::Kind::Directory, base, std::move(out)};
}

// Every path under dir, recursively, so comparing two listings shows exactly what a conclusion
// added.
std::set<fs::path> listing(const fs::path& dir) {
  std::set<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) out.insert(entry.path());
  return out;
}

// The smallest body the schema and rules accept: a preference for a candidate label plus a
// confidence.
const char* kBody = R"({"result": {"preference": "A", "confidence": 4}})";

TEST(RecordSink, CreatesFromTheEmbeddedSchema) {
  test::TempDir dir;
  RecordSink sink = sinkFor(directory(dir.path()));
  EXPECT_EQ(sink.schema_id, "https://quellmark.dev/schemas/compare/v0/quellmark.compare.schema.json");
  EXPECT_EQ(sink.created_at, "2026-12-14T09:35:07Z");
  EXPECT_FALSE(sink.concluded);
  EXPECT_TRUE(sink.validator);
}

TEST(RecordSink, ConcludesOrRefusesEachSubmission) {
  enum class Prepare { Nothing, ExistingFile, ExistingDirectory };
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> out;  // relative to the base, "{dir}" for the temp dir's absolute path
    Prepare prepare;
    int status;  // 200 for success
    std::string message;  // "{dest}" stands for the destination path
  };
  // Schema and rule failures both carry this prefix; an array or bare number body leaves result
  // null, which the schema refuses, and the observation case reports the SRC entry at index 1
  // without reaching "D" at index 2.
  const std::string wrap = "record does not conform to the schema: ";
  // The nesting case sends 200000 opening brackets so the parser must stop by depth at 512 levels.
  // The string case hides 1000 brackets and an escaped quote inside a value and is accepted, which
  // shows that depth counting skips string contents.
  const Case cases[] = {
      {"the smallest accepted body", kBody, std::nullopt, Prepare::Nothing, 200, ""},
      {"members the conclusion does not read are ignored",
       R"({"result": {"preference": null}, "id": "x", "schema": "y", "mode": 5})",
       std::nullopt, Prepare::Nothing, 200, ""},
      {"a relative --out", kBody, "verdict.json", Prepare::Nothing, 200, ""},
      {"an absolute --out replaces the base", kBody, "{dir}/verdict.json", Prepare::Nothing, 200, ""},
      {"not JSON", "{\"result\": ", std::nullopt, Prepare::Nothing, 400,
       "record is not valid JSON: parse error at line 1, column 12: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal"},
      {"an empty body", "", std::nullopt, Prepare::Nothing, 400,
       "record is not valid JSON: parse error at line 1, column 1: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal"},
      {"nesting deep enough to exhaust the stack",
       R"({"observations": )" + std::string(200000, '[') + std::string(200000, ']') + "}",
       std::nullopt, Prepare::Nothing, 400, "record is not valid JSON: nesting deeper than 512 levels"},
      {"brackets inside strings do not count",
       R"({"result": {"preference": null, "criterion": ")" + std::string(1000, '[') + R"(\"]"}})",
       std::nullopt, Prepare::Nothing, 200, ""},
      {"an array is refused by the schema", "[1, 2]", std::nullopt, Prepare::Nothing, 400,
       wrap + "/result: Value type not permitted by 'type' constraint.; "
              "/: Failed to validate against schema associated with property name 'result'."},
      {"a bare number is refused by the schema", "42", std::nullopt, Prepare::Nothing, 400,
       wrap + "/result: Value type not permitted by 'type' constraint.; "
              "/: Failed to validate against schema associated with property name 'result'."},
      {"missing confidence", R"({"result": {"preference": "B"}})", std::nullopt, Prepare::Nothing, 400,
       wrap + "/result: Missing required property 'confidence'.; "
              "/result: Failed to validate against a conditional schema set by if-then-else constraints.; "
              "/result: Failed to validate against child schema #0.; "
              "/: Failed to validate against schema associated with property name 'result'."},
      {"a preference that is not a label", R"({"result": {"preference": "C", "confidence": 4}})",
       std::nullopt, Prepare::Nothing, 400,
       wrap + R"(result.preference must be null or one of the candidate labels ["A", "B"], got "C")"},
      {"an observation of the source lane",
       R"({"result": {"preference": null}, "observations": [
           {"at": "2026-12-14T09:36:00Z", "text": "a", "candidate": "A"},
           {"at": "2026-12-14T09:36:01Z", "text": "b", "candidate": "SRC"},
           {"at": "2026-12-14T09:36:02Z", "text": "c", "candidate": "D"}]})",
       std::nullopt, Prepare::Nothing, 400,
       wrap + R"(observations[1].candidate must be one of the candidate labels ["A", "B"], got "SRC")"},
      {"--out naming an existing file", kBody, "verdict.json", Prepare::ExistingFile, 409,
       "refusing to overwrite an existing record at {dest}"},
      {"--out naming an existing directory", kBody, "verdict.json", Prepare::ExistingDirectory, 409,
       "refusing to overwrite an existing record at {dest}"},
      {"--out in a missing directory", kBody, "missing/verdict.json", Prepare::Nothing, 500,
       "cannot write {dest}: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // A subdirectory base lets the {dir} case point outside it, showing that an absolute --out
    // replaces the base rather than nesting under it.
    const fs::path base = dir / "work";
    fs::create_directory(base);
    std::optional<fs::path> out;
    if (c.out) out = std::regex_replace(*c.out, std::regex("\\{dir\\}"), dir.path().string());
    // For an absolute --out, base / *out is the out path itself, so target is the expected file in
    // every --out case.
    const fs::path target = out ? base / *out : fs::path();
    if (c.prepare == Prepare::ExistingFile) test::writeFile(target, "keep me\n");
    if (c.prepare == Prepare::ExistingDirectory) fs::create_directory(target);
    // Taken after the prepared file or directory exists, so only the conclusion's own changes
    // show.
    const auto before = listing(dir.path());

    RecordSink sink = sinkFor(directory(base, out));
    auto concluded = concludeRecord(c.body, openSession(), sink);

    if (c.status == 200) {
      ASSERT_TRUE(concluded.has_value()) << concluded.error().message;
      EXPECT_TRUE(sink.concluded);
      const fs::path written = concluded->path;
      EXPECT_TRUE(written.is_absolute());
      const Json record = Json::parse(test::readFile(written));
      // Without --out the file is named after the record's own id in the base directory.
      EXPECT_EQ(written, out ? target : base / (record["id"].get<std::string>() + ".json"));
      auto after = listing(dir.path());
      after.erase(written);
      // Removing the one written path must restore the earlier listing, so nothing else was
      // created.
      EXPECT_EQ(after, before);
      EXPECT_EQ(record["mode"], "ab");
      // kBody has no ext or context, and the session is neither blind nor a project, so there is
      // no ext, context, reveal or registration.
      EXPECT_FALSE(record.contains("ext"));
      EXPECT_FALSE(record.contains("context"));
      EXPECT_EQ(concluded->registration.kind, Registration::Kind::NotAttempted);
      EXPECT_FALSE(concluded->reveal.has_value());
      continue;
    }
    ASSERT_FALSE(concluded.has_value());
    EXPECT_EQ(concluded.error().status(), c.status);
    EXPECT_EQ(concluded.error().message,
              std::regex_replace(c.message, std::regex("\\{dest\\}"), target.string()));
    // A refusal must leave the sink unconcluded and the directory as it was.
    EXPECT_FALSE(sink.concluded);
    EXPECT_EQ(listing(dir.path()), before);
    if (c.prepare == Prepare::ExistingFile) {
      // The 409 cases must not have altered the existing file.
      EXPECT_EQ(test::readFile(target), "keep me\n");
    }
  }
}

TEST(RecordSink, WritesTheRecordFileByteForByte) {
  test::TempDir dir;
  RecordSink sink = sinkFor(directory(dir.path()));
  // Carries non-ASCII text, escaped quotes, a newline inside a string and an unread "unused"
  // member that the expected bytes drop.
  const std::string body = R"({"context": "café shoot-out \"β\"", "loops": [{"end_ms": 4000, "start_ms": 1000}],
    "observations": [{"at": "2026-12-14T09:36:00.250Z", "candidate": "B", "position_ms": 1200,
                      "text": "brighter\ncymbals"}],
    "result": {"confidence": 4, "preference": "A", "summary": "A"}, "unused": true})";
  const auto started = std::chrono::system_clock::now();
  auto concluded = concludeRecord(body, openSession(), sink);
  ASSERT_TRUE(concluded.has_value()) << concluded.error().message;

  const std::string bytes = test::readFile(concluded->path);
  const Json record = Json::parse(bytes);
  const std::string id = record["id"];
  const std::string completed_at = record["completed_at"];
  // The id must be 26 characters, the first from 0 to 7 and the rest from the class, which leaves
  // out I, L, O and U.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-7][0-9A-HJKMNP-TV-Z]{25}"))) << id;
  EXPECT_TRUE(std::regex_match(completed_at, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")))
      << completed_at;
  // Both timestamps share one fixed-width format, so comparing the strings compares the times:
  // completed_at is not before the test began.
  EXPECT_GE(completed_at, utcTimestamp(started));
  EXPECT_EQ(concluded->path, (dir.path() / (id + ".json")).string());

  // Members come in sorted key order with two-space indentation and a trailing newline, and
  // non-ASCII text stays as UTF-8; a session without loudness matching writes only "enabled":
  // false.
  const std::string expected = R"({
  "candidates": [
    {
      "label": "A",
      "path": "/music/mix 1.flac",
      "sha256": ")" + kShaA + R"(",
      "size": 1024
    },
    {
      "label": "B",
      "path": "/music/mix-2.wav",
      "sha256": ")" + kShaB + R"(",
      "size": 2048
    }
  ],
  "completed_at": ")" + completed_at + R"(",
  "context": "café shoot-out \"β\"",
  "created_at": "2026-12-14T09:35:07Z",
  "id": ")" + id + R"(",
  "loops": [
    {
      "end_ms": 4000,
      "start_ms": 1000
    }
  ],
  "mode": "ab",
  "observations": [
    {
      "at": "2026-12-14T09:36:00.250Z",
      "candidate": "B",
      "position_ms": 1200,
      "text": "brighter\ncymbals"
    }
  ],
  "playback": {
    "loudness_match": {
      "enabled": false
    }
  },
  "result": {
    "confidence": 4,
    "preference": "A",
    "summary": "A"
  },
  "schema": "https://quellmark.dev/schemas/compare/v0/quellmark.compare.schema.json"
}
)";
  EXPECT_EQ(bytes, expected);
  // The record is the only file in the directory.
  EXPECT_EQ(listing(dir.path()), std::set<fs::path>{concluded->path});
}

TEST(RecordSink, KeepsItsLaunchTimeAcrossAttemptsAndConcludesOnce) {
  test::TempDir dir;
  RecordSink sink = sinkFor(directory(dir.path()));
  // X is no candidate label, so this attempt is refused and must not use up the sink's one
  // conclusion.
  auto refused = concludeRecord(R"({"result": {"preference": "X", "confidence": 2}})", openSession(), sink);
  ASSERT_FALSE(refused.has_value());
  auto first = concludeRecord(kBody, openSession(), sink);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // The launch time given to createRecordSink, not the time of either attempt.
  EXPECT_EQ(Json::parse(test::readFile(first->path))["created_at"], "2026-12-14T09:35:07Z");

  auto again = concludeRecord(kBody, openSession(), sink);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, RecordError::Kind::AlreadyConcluded);
  EXPECT_EQ(again.error().status(), 409);
  EXPECT_EQ(again.error().message, "this session has already been concluded");
  EXPECT_EQ(listing(dir.path()), std::set<fs::path>{first->path});

  // Another run writing to the same place draws its own identifier.
  RecordSink other = sinkFor(directory(dir.path()));
  auto second = concludeRecord(kBody, openSession(), other);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  // Each conclusion draws a fresh id, so another sink writing to the same directory gets a
  // different file.
  EXPECT_NE(second->path, first->path);
}

TEST(RecordSink, RevealsTheAssignmentOnlyInBlindSessions) {
  // Lane B is measured at minus infinity, which its reveal entry shows as null with a gain of 0.0.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    bool blind;
    bool loudness;
    std::optional<std::string> reveal;
  };
  const std::string a = R"({"label": "A", "path": "/music/mix 1.flac", "sha256": ")" + kShaA + R"(", "size": 1024)";
  const std::string b = R"({"label": "B", "path": "/music/mix-2.wav", "sha256": ")" + kShaB +
                        R"(", "size": 2048, "asset": "mix-2", "project": "01ARYZ6S41TSV4RRFFQ69G5FAV")";
  // Open sessions reveal nothing even with loudness matching; blind ones reveal both candidates,
  // adding measured_lufs and gain_db only when loudness matching is on, and lane B's asset and
  // project appear there too.
  const Case cases[] = {
      {"open", false, false, std::nullopt},
      {"open with loudness matching", false, true, std::nullopt},
      {"blind", true, false, "[" + a + "}, " + b + "}]"},
      {"blind with loudness matching", true, true,
       "[" + a + R"(, "measured_lufs": -14.5, "gain_db": -2.25}, )" + b +
           R"(, "measured_lufs": null, "gain_db": 0.0}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    Session session = openSession();
    session.lane_b.asset = "mix-2";
    session.lane_b.project = "01ARYZ6S41TSV4RRFFQ69G5FAV";
    session.blind = c.blind;
    session.loudness.enabled = c.loudness;
    session.loudness.a = {-14.5, -2.25};
    session.loudness.b = {-inf, 0.0};
    RecordSink sink = sinkFor(directory(dir.path()));
    auto concluded = concludeRecord(kBody, session, sink);
    ASSERT_TRUE(concluded.has_value()) << concluded.error().message;

    const Json record = Json::parse(test::readFile(concluded->path));
    EXPECT_EQ(record["mode"], c.blind ? "ab-blind-randomized" : "ab");
    // The playback member equals what openLoudnessMatch gives for the same session.
    EXPECT_EQ(record["playback"]["loudness_match"], openLoudnessMatch(session));
    EXPECT_EQ(record["candidates"][1]["asset"], "mix-2");
    EXPECT_EQ(concluded->reveal.has_value(), c.reveal.has_value());
    if (c.reveal && concluded->reveal) {
      EXPECT_EQ(*concluded->reveal, Json::parse(*c.reveal));
    }
  }
}

TEST(RecordSink, WritesProjectRecordsIntoTheEvaluationsDirectory) {
  test::TempDir dir;
  // A nested path that does not exist yet; concluding creates it together with its evaluations
  // directory.
  const fs::path project = dir / "studio/projects/album";
  RecordSink sink = sinkFor({RecordDestination::Kind::Project, project, std::nullopt});
  auto concluded = concludeRecord(kBody, openSession(), sink);
  ASSERT_TRUE(concluded.has_value()) << concluded.error().message;
  const Json record = Json::parse(test::readFile(concluded->path));
  EXPECT_EQ(concluded->path, (project / "evaluations" / (record["id"].get<std::string>() + ".json")).string());
  EXPECT_TRUE(sink.concluded);

  // A regular file where the project directory should be makes directory creation fail with status
  // 500, and the sink stays unconcluded.
  test::writeFile(dir / "blocked", "a file where the project should be\n");
  RecordSink blocked = sinkFor({RecordDestination::Kind::Project, dir / "blocked", std::nullopt});
  auto refused = concludeRecord(kBody, openSession(), blocked);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status(), 500);
  EXPECT_EQ(refused.error().message, "cannot create " + (dir / "blocked/evaluations").string() +
                                         ": Not a directory");
  EXPECT_FALSE(blocked.concluded);
}

TEST(RecordSink, FailsWhenTheRandomnessSourceCannotBeRead) {
  test::TempDir dir;
  RecordSink sink = sinkFor(directory(dir.path()));
  // Pointing the randomness source at a missing file makes identifier generation fail before
  // anything is written.
  setRandomDeviceForTesting((dir / "no-device").string());
  auto refused = concludeRecord(kBody, openSession(), sink);
  // Restored before any ASSERT so a failing assertion cannot leave later tests reading the missing
  // device.
  setRandomDeviceForTesting("/dev/urandom");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, RecordError::Kind::WriteFailed);
  EXPECT_EQ(refused.error().status(), 500);
  EXPECT_EQ(refused.error().message, "No such file or directory");
  // Nothing was written, not even a partial file.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_FALSE(sink.concluded);
}

}  // namespace
}  // namespace qm
