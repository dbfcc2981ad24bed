/*
 * Tests RecordValidator against the schema embedded in the program and against small schemas
 * written here. One table of edits, each applied to a record that uses every optional member,
 * gives each row its record and expected verdict. One test runs the rows through RecordValidator.
 * Another runs them through Ajv's draft 2020-12 validator under node, and the two verdicts must
 * agree with each other and with the table. Further tests pin the joined messages, the format
 * checks wherever a schema declares them, the messages compile returns for texts it refuses, and
 * the embedded schema's identity, structure and descriptions.
 */
#include "record/schema_validator.h"

#include <gtest/gtest.h>

#include <sstream>

#include "record/record.h"
#include "test_support.h"

namespace qm {
namespace {

// fullRecord puts this $id into "schema". The identity test checks that it is both the schema's
// $id and the const of /properties/schema, so the "another schema id" row, which names another
// version, must fail.
constexpr const char* kSchemaId =
    "https://quellmark.dev/schemas/compare/v0/quellmark.compare.schema.json";

// Compiles the embedded schema for the tests that need it. A failure is recorded with compile's
// message through EXPECT, because gtest's ASSERT macros only work in functions returning void. It
// then yields nullptr, and each caller stops on that with ASSERT_TRUE.
std::shared_ptr<const RecordValidator> embeddedValidator() {
  auto validator = RecordValidator::compile(embeddedRecordSchema());
  EXPECT_TRUE(validator.has_value()) << validator.error();
  return validator ? *validator : nullptr;
}

// A record that uses every optional member the schema allows.
Json fullRecord() {
  // Two 64-character lower-case hex digests, so the full record is valid. The sha256 rows vary
  // exactly this form by case and by length (63 and 65).
  const std::string a(64, 'a');
  const std::string b = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // The text is assembled around raw literals, so a, b and kSchemaId land inside JSON strings.
  // Json::parse throws on text that is not JSON, which fails the calling test outright rather than
  // a single row. The "gain_db": 0.0 entry is a float with a zero fraction, so errors() takes its
  // normalizing path even for the unedited record.
  return Json::parse(R"({
    "schema": ")" + std::string(kSchemaId) + R"(",
    "id": "01ARYZ6S41TSV4RRFFQ69G5FAV",
    "created_at": "2026-12-14T09:35:07Z",
    "completed_at": "2026-12-14T09:41:12Z",
    "candidates": [
      {"label": "A", "path": "/music/a.flac", "sha256": ")" + a + R"(", "size": 1024,
       "asset": "mix-1", "project": "01ARYZ6S41TSV4RRFFQ69G5FAW", "ext": {"org.example": {"k": 1}}},
      {"label": "B", "path": "/music/b.wav", "sha256": ")" + b + R"(", "size": 0}
    ],
    "mode": "ab",
    "playback": {"loudness_match": {"enabled": true, "method": "bs1770-integrated", "candidates": {
      "A": {"measured_lufs": -14.5, "gain_db": -2.25},
      "B": {"measured_lufs": -16.75, "gain_db": 0.0},
      "SRC": {"measured_lufs": null, "gain_db": 0}}}},
    "loops": [{"start_ms": 1000, "end_ms": 4000, "label": "chorus"}],
    "observations": [
      {"at": "2026-12-14T09:36:00.250Z", "position_ms": 1200, "loop": 0, "candidate": "B",
       "text": "brighter cymbals", "ext": {"x-1": {}}},
      {"at": "2026-12-14T09:37:00Z", "text": "no difference in the bass"}
    ],
    "result": {"preference": "A", "confidence": 4, "criterion": "clarity", "summary": "A wins"},
    "context": "mastering shoot-out",
    "ext": {
      "quellmark.abx": {"trials": [{"x": "A", "answer": "A", "ms": 2300}, {"x": "B", "answer": "A", "ms": 0}],
                        "correct": 1, "total": 2, "p_value": 0.75},
      "quellmark.alignment": {"pairs": [
          {"lane": "B", "reference": "A", "lag_samples": -1024, "lag_ms": -23.2, "polarity": -1,
           "correlation": 0.98},
          {"lane": "A", "reference": "SRC", "unclear": "rates differ"}],
        "compensated": true, "difference_heard": false}
    }
  })");
}

// One row: edits applied to the full record (a null value removes the member)
// and the verdict every draft 2020-12 validator must reach.
struct Edit {
  // A JSON pointer in nlohmann's json_pointer syntax. The empty pointer names the whole record, as
  // in the "record an array" row, which replaces the record itself.
  std::string pointer;
  // The text is parsed only when the edit is applied, so malformed JSON here throws inside
  // applyEdits.
  std::optional<std::string> value;  // JSON text, or nullopt to remove
};
// name labels the row in SCOPED_TRACE, and valid is the verdict expected both from RecordValidator
// and from Ajv.
struct Row {
  const char* name;
  std::vector<Edit> edits;
  bool valid;
};

// Each call starts from a fresh fullRecord and applies the edits in order, so one edit can reach
// into a member that an earlier edit in the same row replaced.
Json applyEdits(const std::vector<Edit>& edits) {
  Json record = fullRecord();
  for (const auto& edit : edits) {
    Json::json_pointer pointer(edit.pointer);
    if (!edit.value) {
      Json& parent = record[pointer.parent_pointer()];
      // A removal needs the parent's type: an array element is erased by the index parsed from the
      // pointer's last token, which shifts later elements down, while an object member is erased
      // by its key.
      if (parent.is_array())
        parent.erase(std::stoul(pointer.back()));
      else
        parent.erase(pointer.back());
    } else {
      // Writing through operator[] with a pointer creates a missing member or array slot. An index
      // equal to the array's size appends, which is how "/loops/1" adds a second loop and
      // "/candidates/2" adds a third candidate.
      record[pointer] = Json::parse(*edit.value);
    }
  }
  return record;
}

// The table is built once into a function-local static, so both table tests see the same rows in
// the same order. AgreesWithAjvOnEveryRow relies on that order to pair each line of Ajv's output
// with its row.
const std::vector<Row>& rows() {
  // Some verdicts record what the schema leaves open. A loop ending before it starts and an
  // observation's loop index past the end of loops are both valid. "abx of 1,000 trials" is valid
  // while 1,001 is not. "confidence 4.0" passes only because errors() turns integral floats into
  // integers before valijson's strict types see them. "gain -0.0" is likewise valid.
  static const std::vector<Row> table = {
      {"the full record", {}, true},
      {"only the required members", {{"/loops", std::nullopt}, {"/context", std::nullopt}, {"/ext", std::nullopt},
                                     {"/observations", "[]"},
                                     {"/playback/loudness_match", R"({"enabled": false})"}}, true},
      // result and confidence
      {"preference without confidence", {{"/result", R"({"preference": "A"})"}}, false},
      {"no preference with confidence", {{"/result", R"({"preference": null, "confidence": 3})"}}, false},
      {"no preference", {{"/result", R"({"preference": null})"}}, true},
      {"no preference with criterion and summary",
       {{"/result", R"({"preference": null, "criterion": "c", "summary": "s"})"}}, true},
      {"confidence 1", {{"/result/confidence", "1"}}, true},
      {"confidence 5", {{"/result/confidence", "5"}}, true},
      {"confidence 0", {{"/result/confidence", "0"}}, false},
      {"confidence 6", {{"/result/confidence", "6"}}, false},
      {"confidence 4.0 is an integer", {{"/result/confidence", "4.0"}}, true},
      {"confidence 4.5", {{"/result/confidence", "4.5"}}, false},
      {"confidence as a string", {{"/result/confidence", R"("4")"}}, false},
      {"preference a number", {{"/result/preference", "1"}}, false},
      {"preference absent", {{"/result", R"({"confidence": 3})"}}, false},
      {"result null", {{"/result", "null"}}, false},
      {"result missing", {{"/result", std::nullopt}}, false},
      {"unknown member in result", {{"/result/reason", R"("x")"}}, false},
      // loudness match
      {"disabled match with a method",
       {{"/playback/loudness_match", R"({"enabled": false, "method": "bs1770-integrated"})"}}, false},
      {"disabled match with candidates",
       {{"/playback/loudness_match", R"({"enabled": false, "candidates": {}})"}}, false},
      {"enabled match without method and candidates",
       {{"/playback/loudness_match", R"({"enabled": true})"}}, false},
      {"enabled match without candidates", {{"/playback/loudness_match/candidates", std::nullopt}}, false},
      {"enabled match with no entries", {{"/playback/loudness_match/candidates", "{}"}}, true},
      {"another method", {{"/playback/loudness_match/method", R"("ebu-r128")"}}, false},
      {"enabled missing", {{"/playback/loudness_match", R"({})"}}, false},
      {"enabled as a number", {{"/playback/loudness_match", R"({"enabled": 0})"}}, false},
      {"unknown member in the match", {{"/playback/loudness_match/reference", R"("A")"}}, false},
      {"gain 0.5", {{"/playback/loudness_match/candidates/A/gain_db", "0.5"}}, false},
      {"no reading and gain 0",
       {{"/playback/loudness_match/candidates/A", R"({"measured_lufs": null, "gain_db": 0})"}}, true},
      {"gain -0.0", {{"/playback/loudness_match/candidates/A/gain_db", "-0.0"}}, true},
      {"gain null", {{"/playback/loudness_match/candidates/A/gain_db", "null"}}, false},
      {"loudness as text", {{"/playback/loudness_match/candidates/A/measured_lufs", R"("-14")"}}, false},
      {"loudness entry without gain",
       {{"/playback/loudness_match/candidates/A", R"({"measured_lufs": -14.0})"}}, false},
      {"loudness entry with an extra member",
       {{"/playback/loudness_match/candidates/A/peak", "-1.0"}}, false},
      {"playback without loudness_match", {{"/playback", "{}"}}, false},
      {"unknown member in playback", {{"/playback/rate", "1"}}, false},
      // loops
      {"two loops", {{"/loops/1", R"({"start_ms": 0, "end_ms": 10})"}}, false},
      {"no loops", {{"/loops", "[]"}}, true},
      {"loops absent", {{"/loops", std::nullopt}}, true},
      {"a loop ending before it starts", {{"/loops/0", R"({"start_ms": 500, "end_ms": 100})"}}, true},
      {"a negative loop start", {{"/loops/0/start_ms", "-1"}}, false},
      {"a fractional loop end", {{"/loops/0/end_ms", "1.5"}}, false},
      {"a loop without end", {{"/loops/0/end_ms", std::nullopt}}, false},
      {"unknown member in a loop", {{"/loops/0/color", R"("red")"}}, false},
      // ext of a candidate or an observation: open to any well-named object
      {"ext name with an upper-case first letter", {{"/candidates/0/ext", R"({"Org.example": {}})"}}, false},
      {"ext value a string", {{"/candidates/0/ext", R"({"org.example": "x"})"}}, false},
      {"ext org.example an object", {{"/candidates/0/ext", R"({"org.example": {"a": [1]}})"}}, true},
      {"ext name starting with a digit", {{"/candidates/0/ext", R"({"0x": {}})"}}, true},
      {"ext name starting with a dot", {{"/candidates/0/ext", R"({".x": {}})"}}, false},
      {"ext name with a space", {{"/candidates/0/ext", R"({"a b": {}})"}}, false},
      {"ext value an array", {{"/candidates/0/ext", R"({"a": []})"}}, false},
      {"ext empty", {{"/candidates/0/ext", "{}"}}, true},
      {"ext an array", {{"/candidates/0/ext", "[]"}}, false},
      {"candidate ext with a bad name", {{"/candidates/0/ext", R"({"A": {}})"}}, false},
      {"observation ext quellmark.abx is free-form there", {{"/observations/0/ext", R"({"quellmark.abx": {}})"}}, true},
      // the record's own ext: open like every ext, with its two members' forms fixed
      {"record ext org.example", {{"/ext/org.example", "{}"}}, true},
      {"record ext with a bad name", {{"/ext/Org", "{}"}}, false},
      {"record ext abx malformed", {{"/ext/quellmark.abx", "{}"}}, false},
      {"record ext empty", {{"/ext", "{}"}}, true},
      {"record ext absent", {{"/ext", std::nullopt}}, true},
      {"record ext an array", {{"/ext", "[]"}}, false},
      {"record ext with only abx", {{"/ext/quellmark.alignment", std::nullopt}}, true},
      {"abx a string", {{"/ext/quellmark.abx", R"("8/8")"}}, false},
      {"abx without trials", {{"/ext/quellmark.abx/trials", std::nullopt}}, false},
      {"abx without correct", {{"/ext/quellmark.abx/correct", std::nullopt}}, false},
      {"abx without total", {{"/ext/quellmark.abx/total", std::nullopt}}, false},
      {"abx without p_value", {{"/ext/quellmark.abx/p_value", std::nullopt}}, false},
      {"abx with an unknown member", {{"/ext/quellmark.abx/target", "16"}}, false},
      {"abx with no trials", {{"/ext/quellmark.abx", R"({"trials": [], "correct": 0, "total": 0, "p_value": 1})"}}, true},
      {"abx p_value above 1", {{"/ext/quellmark.abx/p_value", "1.5"}}, false},
      {"abx p_value negative", {{"/ext/quellmark.abx/p_value", "-0.1"}}, false},
      {"abx correct negative", {{"/ext/quellmark.abx/correct", "-1"}}, false},
      {"abx total fractional", {{"/ext/quellmark.abx/total", "2.5"}}, false},
      {"abx trial x SRC", {{"/ext/quellmark.abx/trials/0/x", R"("SRC")"}}, false},
      {"abx trial answer lower case", {{"/ext/quellmark.abx/trials/0/answer", R"("a")"}}, false},
      {"abx trial without ms", {{"/ext/quellmark.abx/trials/0/ms", std::nullopt}}, false},
      {"abx trial ms negative", {{"/ext/quellmark.abx/trials/0/ms", "-1"}}, false},
      {"abx trial ms fractional", {{"/ext/quellmark.abx/trials/0/ms", "1.5"}}, false},
      {"abx trial with an unknown member", {{"/ext/quellmark.abx/trials/0/lane", R"("A")"}}, false},
      {"abx trial a number", {{"/ext/quellmark.abx/trials/0", "1"}}, false},
      {"abx of 1,001 trials", {{"/ext/quellmark.abx/trials", Json(std::vector<Json>(1001, Json::parse(
           R"({"x": "A", "answer": "B", "ms": 5})"))).dump()}}, false},
      {"abx of 1,000 trials", {{"/ext/quellmark.abx/trials", Json(std::vector<Json>(1000, Json::parse(
           R"({"x": "A", "answer": "B", "ms": 5})"))).dump()}}, true},
      {"alignment without pairs", {{"/ext/quellmark.alignment/pairs", std::nullopt}}, false},
      {"alignment with no pairs", {{"/ext/quellmark.alignment/pairs", "[]"}}, true},
      {"alignment without compensated", {{"/ext/quellmark.alignment/compensated", std::nullopt}}, false},
      {"alignment without difference_heard", {{"/ext/quellmark.alignment/difference_heard", std::nullopt}}, false},
      {"alignment compensated a string", {{"/ext/quellmark.alignment/compensated", R"("yes")"}}, false},
      {"alignment with an unknown member", {{"/ext/quellmark.alignment/offset", "3"}}, false},
      {"pair without a lane", {{"/ext/quellmark.alignment/pairs/0/lane", std::nullopt}}, false},
      {"pair without a correlation", {{"/ext/quellmark.alignment/pairs/0/correlation", std::nullopt}}, false},
      {"pair with a lag and a reason", {{"/ext/quellmark.alignment/pairs/0/unclear", R"("periodic")"}}, false},
      {"pair with a reason and a polarity", {{"/ext/quellmark.alignment/pairs/1/polarity", "1"}}, false},
      {"pair with only a reason", {{"/ext/quellmark.alignment/pairs/1/unclear", R"("periodic")"}}, true},
      {"pair with another reason", {{"/ext/quellmark.alignment/pairs/1/unclear", R"("noisy")"}}, false},
      {"pair polarity 0", {{"/ext/quellmark.alignment/pairs/0/polarity", "0"}}, false},
      {"pair correlation above 1", {{"/ext/quellmark.alignment/pairs/0/correlation", "1.01"}}, false},
      {"pair lag fractional", {{"/ext/quellmark.alignment/pairs/0/lag_samples", "1.5"}}, false},
      {"pair with an unknown member", {{"/ext/quellmark.alignment/pairs/1/note", R"("x")"}}, false},
      {"observation ext with a number", {{"/observations/0/ext", R"({"a": 1})"}}, false},
      // candidates
      {"sha256 in upper case", {{"/candidates/0/sha256", '"' + std::string(64, 'A') + '"'}}, false},
      {"sha256 of 63 digits", {{"/candidates/0/sha256", '"' + std::string(63, 'a') + '"'}}, false},
      {"sha256 of 65 digits", {{"/candidates/0/sha256", '"' + std::string(65, 'a') + '"'}}, false},
      {"one candidate", {{"/candidates/1", std::nullopt}}, false},
      {"three candidates", {{"/candidates/2", R"({"label": "C", "path": "c", "size": 1, "sha256": ")" + std::string(64, 'c') + R"("})"}}, true},
      {"negative size", {{"/candidates/1/size", "-1"}}, false},
      {"fractional size", {{"/candidates/1/size", "1.5"}}, false},
      {"candidate without path", {{"/candidates/1/path", std::nullopt}}, false},
      {"candidate asset a number", {{"/candidates/0/asset", "7"}}, false},
      {"unknown member in a candidate", {{"/candidates/1/name", R"("b.wav")"}}, false},
      // top level
      {"unknown top-level member", {{"/comment", R"("x")"}}, false},
      {"another schema id", {{"/schema", R"("https://quellmark.dev/schemas/compare/v1/quellmark.compare.schema.json")"}}, false},
      {"mode ab-blind", {{"/mode", R"("ab-blind")"}}, true},
      {"mode ab-blind-randomized", {{"/mode", R"("ab-blind-randomized")"}}, true},
      {"mode abx", {{"/mode", R"("abx")"}}, false},
      {"id a number", {{"/id", "1"}}, false},
      {"id missing", {{"/id", std::nullopt}}, false},
      {"context a number", {{"/context", "1"}}, false},
      {"observations missing", {{"/observations", std::nullopt}}, false},
      {"record an array", {{"", "[]"}}, false},
      // timestamps
      {"created_at not a date", {{"/created_at", R"("yesterday")"}}, false},
      {"created_at month 13", {{"/created_at", R"("2026-13-14T09:35:07Z")"}}, false},
      {"created_at 30 February", {{"/created_at", R"("2026-02-30T09:35:07Z")"}}, false},
      {"created_at 31 April", {{"/created_at", R"("2026-04-31T09:35:07Z")"}}, false},
      {"created_at without zone", {{"/created_at", R"("2026-12-14T09:35:07")"}}, false},
      {"created_at hour 24", {{"/created_at", R"("2026-12-14T24:35:07Z")"}}, false},
      {"completed_at with an offset", {{"/completed_at", R"("2026-12-14T10:35:07+01:00")"}}, true},
      {"completed_at in lower case", {{"/completed_at", R"("2026-12-14t09:35:07z")"}}, true},
      {"observation at with milliseconds", {{"/observations/1/at", R"("2026-12-14T09:37:00.123Z")"}}, true},
      {"observation at a date only", {{"/observations/1/at", R"("2026-12-14")"}}, false},
      {"created_at 29 February of a leap year", {{"/created_at", R"("2024-02-29T09:35:07Z")"}}, true},
      {"created_at 29 February of 2026", {{"/created_at", R"("2026-02-29T09:35:07Z")"}}, false},
      {"created_at of a three-digit year", {{"/created_at", R"("226-12-14T09:35:07Z")"}}, false},
      {"created_at with offset hour 24", {{"/created_at", R"("2026-12-14T09:35:07+24:00")"}}, false},
      {"observation at a leap second", {{"/observations/1/at", R"("2016-12-31T23:59:60Z")"}}, true},
      {"observation at a leap second at noon", {{"/observations/1/at", R"("2016-12-31T12:00:60Z")"}}, false},
      {"observation at a number", {{"/observations/1/at", "1765704960"}}, false},
      {"observation text that looks like a date-time", {{"/observations/1/text", R"("yesterday")"}}, true},
      // observations
      {"observation without text", {{"/observations/1/text", std::nullopt}}, false},
      {"observation without at", {{"/observations/1/at", std::nullopt}}, false},
      {"observation loop -1", {{"/observations/0/loop", "-1"}}, false},
      {"observation loop beyond the loops", {{"/observations/0/loop", "7"}}, true},
      {"observation position fractional", {{"/observations/0/position_ms", "1.25"}}, false},
      {"observation of the source lane", {{"/observations/0/candidate", R"("SRC")"}}, true},
      {"observation candidate null", {{"/observations/0/candidate", "null"}}, false},
      {"unknown member in an observation", {{"/observations/1/mood", R"("calm")"}}, false},
  };
  return table;
}

// Each row's record goes through errors(): a valid verdict means nullopt. On a mismatch the
// returned messages are printed, or an empty string when a record was wrongly accepted.
TEST(RecordSchema, ValidatesTheRecordRules) {
  auto validator = embeddedValidator();
  ASSERT_TRUE(validator);
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    auto errors = validator->errors(applyEdits(row.edits));
    EXPECT_EQ(!errors.has_value(), row.valid) << errors.value_or("");
  }
}

// Ajv's draft 2020-12 validator, run by node over the same rows, must reach
// the same verdicts.
TEST(RecordSchema, AgreesWithAjvOnEveryRow) {
  // The cross-check needs Ajv installed under tests/schema. Without it the test is skipped rather
  // than failed, so a green run without Ajv proves nothing about agreement.
  if (!test::ajvAvailable())
    GTEST_SKIP() << "tests/schema/node_modules is missing; run `npm ci` in tests/schema "
                    "to cross-check the schema against Ajv";

  // All records go to Ajv in one JSON array and one run. The output is read back as one line per
  // record, "valid" or "invalid", in array order.
  Json records = Json::array();
  for (const auto& row : rows()) records.push_back(applyEdits(row.edits));
  auto run = test::ajvVerdicts(std::string(embeddedRecordSchema()), records.dump());
  // A nonzero status means the run itself failed. Its error output is shown and no verdicts are
  // compared.
  ASSERT_EQ(run.status, 0) << run.err;

  auto validator = embeddedValidator();
  ASSERT_TRUE(validator);
  std::istringstream verdicts(run.out);
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    std::string ajv;
    // Too few output lines fail here. The getline after the loop fails on any extra line. Together
    // they require the output to match the table one to one.
    ASSERT_TRUE(std::getline(verdicts, ajv));
    // Only verdicts are compared, not messages.
    const std::string ours = validator->errors(applyEdits(row.edits)) ? "invalid" : "valid";
    EXPECT_EQ(ours, ajv);
    // Checking Ajv against the table as well as against errors() means a row whose expected
    // verdict is wrong fails even when both validators agree on it.
    EXPECT_EQ(ajv, row.valid ? "valid" : "invalid");
  }
  std::string extra;
  EXPECT_FALSE(std::getline(verdicts, extra)) << extra;
}

// The expected strings are valijson's messages in the order the validator pops them. Each is
// prefixed by its location as a JSON pointer, with "/" for the root, and they are joined with ";
// ".
TEST(RecordSchema, ReportsAtMostFiveMessagesWithTheirLocations) {
  auto validator = embeddedValidator();
  ASSERT_TRUE(validator);
  struct Case {
    const char* name;
    Json record;
    std::string expected;
  };
  // For the missing confidence, one fault yields four messages as it rises through the schema: the
  // missing property, the if-then-else, allOf child #0, and the root's property 'result'. An array
  // at the root gives the single type message. The empty object lacks all nine required members,
  // but only five missing-property messages are joined, in the order shown rather than the order
  // of the schema's required list.
  const Case cases[] = {
      {"missing confidence", applyEdits({{"/result", R"({"preference": "A"})"}}),
       "/result: Missing required property 'confidence'.; "
       "/result: Failed to validate against a conditional schema set by if-then-else constraints.; "
       "/result: Failed to validate against child schema #0.; "
       "/: Failed to validate against schema associated with property name 'result'."},
      {"many faults", Json::array(), "/: Value type not permitted by 'type' constraint."},
      {"an empty object", Json::object(),
       "/: Missing required property 'candidates'.; /: Missing required property 'completed_at'.; "
       "/: Missing required property 'created_at'.; /: Missing required property 'id'.; "
       "/: Missing required property 'mode'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // value_or("(valid)") turns an accepted record into text that matches none of the expected
    // messages, so a wrongly accepted record still shows a readable comparison.
    EXPECT_EQ(validator->errors(c.record).value_or("(valid)"), c.expected);
  }
}

TEST(RecordSchema, ChecksEveryFormatTheSchemaDeclaresWhereverItStands) {
  // A schema of its own: formats under properties, items, $defs through a
  // $ref, allOf and patternProperties; a member named "format" and a "const"
  // holding one are data, not keywords.
  const std::string schema = R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema", "$id": "https://x.test/s",
    "type": "object",
    "properties": {
      "when": {"type": "string", "format": "date-time"},
      "days": {"type": "array", "items": {"$ref": "#/$defs/day"}},
      "both": {"allOf": [{"format": "time"}]},
      "format": {"type": "string"},
      "fixed": {"const": {"format": "date"}},
      "email": {"type": "string", "format": "email"}
    },
    "patternProperties": {"^at_": {"format": "date-time"}},
    "$defs": {"day": {"type": "string", "format": "date"}}
  })";
  // compile must rename the date-time, date and time formats found under properties, items, allOf,
  // patternProperties and $defs. It must leave alone the property named "format", the object held
  // by the const, and the "email" format, which stays with valijson.
  auto validator = RecordValidator::compile(schema);
  ASSERT_TRUE(validator.has_value()) << validator.error();
  struct Case {
    const char* name;
    const char* record;
    std::optional<std::string> expected;
  };
  // Each format failure starts with FormatCheck's "String should be a valid ..." at the value's
  // own location, followed by the messages of each enclosing schema. In the $ref row only the
  // second day, "2026-02-30", fails. The number 7 passes the time format because FormatCheck lets
  // every non-string through, and "both" declares no type. The email row expects the text to pass.
  const Case cases[] = {
      {"all well", R"({"when": "2026-12-14T09:36:02Z", "days": ["2026-12-14"], "both": "09:36:02Z",
                      "at_start": "2026-12-14T09:36:02Z"})", std::nullopt},
      {"a date-time under properties", R"({"when": "2026-12-14"})",
       "/when: String should be a valid date-time; "
       "/: Failed to validate against schema associated with property name 'when'."},
      {"a date through items and a $ref", R"({"days": ["2026-12-14", "2026-02-30"]})",
       "/days/1: String should be a valid date; /days: Failed to validate item #1 in array.; "
       "/: Failed to validate against schema associated with property name 'days'."},
      {"a time inside allOf", R"({"both": "9:36"})",
       "/both: String should be a valid time; /both: Failed to validate against child schema #0.; "
       "/: Failed to validate against schema associated with property name 'both'."},
      {"a date-time under patternProperties", R"({"at_start": "noon"})",
       "/at_start: String should be a valid date-time; "
       "/: Failed to validate against schema associated with pattern '^at_'."},
      {"a member named format is no format", R"({"format": "anything"})", std::nullopt},
      {"a const holding a format is data", R"({"fixed": {"format": "date"}})", std::nullopt},
      {"formats apply to strings only", R"({"both": 7})", std::nullopt},
      {"a format the program leaves alone", R"({"email": "not an address"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ((*validator)->errors(Json::parse(c.record)), c.expected);
  }
}

// Each expected text is exactly what compile returns. For non-JSON it is the parser's message. A
// non-object, a missing $id and a non-string $id share one message, because compile tests all
// three in one condition. Draft 7's dialect URI gets the dialect message, a keyword value valijson
// cannot compile gets valijson's exception text, and a schema that itself uses the renamed format
// keyword gets the reserved-keyword message.
TEST(RecordSchema, RefusesSchemaTextsItCannotUse) {
  const std::string dialect = R"("$schema": "https://json-schema.org/draft/2020-12/schema")";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"not JSON", "{",
       "parse error at line 1, column 2: syntax error while parsing object key - unexpected end "
       "of input; expected string literal"},
      {"no $id", "{" + dialect + "}", "the embedded comparison schema has no $id"},
      {"$id not a string", "{" + dialect + R"(, "$id": 7})", "the embedded comparison schema has no $id"},
      {"an array", "[]", "the embedded comparison schema has no $id"},
      {"another dialect", R"({"$schema": "http://json-schema.org/draft-07/schema#", "$id": "https://x.test/s"})",
       "the embedded comparison schema does not name the dialect "
       "https://json-schema.org/draft/2020-12/schema"},
      {"a rule the validator rejects", "{" + dialect + R"(, "$id": "https://x.test/s", "minItems": "two"})",
       "Expected a non-negative integer value for 'minItems' constraint."},
      {"the keyword kept for the program's own format checks",
       "{" + dialect + R"(, "$id": "https://x.test/s", "properties": {"a": {"x-quellmark-format": "date"}}})",
       "the embedded comparison schema uses the keyword x-quellmark-format, which this program keeps for itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto compiled = RecordValidator::compile(c.text);
    // ASSERT stops at the first text that compiles, before error() is read from an expected that
    // holds a value.
    ASSERT_FALSE(compiled.has_value());
    EXPECT_EQ(compiled.error(), c.expected);
  }
}

// The embedded text must equal the schema file in the source tree exactly, so a change to the file
// that is not also in the embedded copy fails here.
TEST(RecordSchema, EmbedsTheSchemaFileWithItsIdentityAndDescriptions) {
  EXPECT_EQ(std::string(embeddedRecordSchema()),
            test::readFile(std::filesystem::path(QM_SOURCE_DIR) / "src/record/quellmark.compare.schema.json"));
  const Json schema = Json::parse(embeddedRecordSchema());
  EXPECT_EQ(schema["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(schema["$id"], kSchemaId);
  EXPECT_EQ(schema["title"], "quellmark comparison record (v0)");
  EXPECT_EQ(schema["properties"]["schema"]["const"], kSchemaId);
  // The required list is compared as an array, so its order is part of the check, not only its
  // members.
  EXPECT_EQ(schema["required"], Json::parse(R"(["schema", "id", "created_at", "completed_at",
      "candidates", "mode", "playback", "observations", "result"])"));
  Json names = Json::array();
  for (auto it = schema["$defs"].begin(); it != schema["$defs"].end(); ++it) names.push_back(it.key());
  // The $defs names are collected in the object's iteration order and compared with a list written
  // alphabetically. Adding, removing or renaming a definition means updating this list.
  EXPECT_EQ(names, Json::parse(R"(["abx_boundary", "abx_design", "abx_interval", "abx_p_value", "abx_run", "abx_trials", "alignment_pair", "candidate", "ext", "loop", "loudness_candidate",
      "loudness_match", "observation", "quellmark.abx", "quellmark.alignment", "result", "sha256"])"));

  struct Case {
    const char* pointer;
    const char* description;
  };
  // Each pointer names a schema node whose "description" must match character for character, the
  // non-ASCII ones included. The loop appends "/description" to each pointer.
  const Case cases[] = {
      {"/properties/schema", "This schema's $id — pinned so a record can only claim the version it was validated against"},
      {"/properties/id", "ULID"},
      {"/properties/playback", "Playback configuration incl. any loudness adjustment applied. Shape owned by quellmark#66."},
      {"/properties/loops", "The listener's region. v0.1 records at most one; multiple simultaneous loop regions are out of scope"},
      {"/properties/observations", "Append-only; array order is the order observations were made"},
      {"/properties/context", "Listener-provided intent, free text"},
      {"/$defs/candidate/properties/label", "What the listener saw (e.g. \"A\"); the reference key everywhere in this record"},
      {"/$defs/candidate/properties/asset", "Manifest asset id, when project-launched"},
      {"/$defs/candidate/properties/project", "Project ULID, when project-launched"},
      {"/$defs/loudness_match", "Loudness matching state (quellmark#66). Off: {\"enabled\": false}. On: enabled true plus method and a per-label map of measured LUFS and applied (non-positive) gain."},
      {"/$defs/loudness_match/properties/method", "Measurement method; \"bs1770-integrated\" in v0.1"},
      {"/$defs/loudness_match/properties/candidates", "Keyed by candidate label"},
      {"/$defs/loudness_match/allOf/0", "method and candidates are present exactly when matching is enabled."},
      {"/$defs/loudness_candidate/properties/measured_lufs", "Measured integrated loudness, LUFS; null when the lane fell below the integrated gate and has no reading"},
      {"/$defs/loudness_candidate/properties/gain_db", "Applied gain, dB; always ≤ 0 (attenuate to quietest, never boost)"},
      {"/$defs/observation/properties/loop", "Index into loops[]"},
      {"/$defs/observation/properties/candidate", "Candidate label; absent = the comparison generally"},
      {"/$defs/result/properties/preference", "Candidate label, or null = no preference"},
      {"/$defs/result/properties/confidence", "Required when preference is non-null, absent otherwise"},
      {"/$defs/result/allOf/0", "Confidence is required exactly when a preference is chosen (quellmark#65): a non-null preference must carry a 1-5 confidence, and no preference must omit it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    EXPECT_EQ(schema[Json::json_pointer(std::string(c.pointer) + "/description")], c.description);
  }
}

}  // namespace
}  // namespace qm
