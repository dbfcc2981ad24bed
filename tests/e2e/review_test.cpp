// Reading records back with the real binary: `verify` and `show` over records
// that a real session concluded, and over what is not a record at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "common/json_text.h"
#include "common/sha256.h"
#include "record/abx_trials.h"
#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;

// Twelve of sixteen trials right: p = 2517/65536.
Json abxTrials() {
  // x alternates A, B, A, … The first twelve answers equal x and the last four give the other
  // label, so 12 of 16 are right. The tail is (1820 + 560 + 120 + 16 + 1) / 65536 = 2517/65536 ≈
  // 0.0384064, shown by verify as 0.03841.
  Json trials = Json::array();
  for (int i = 0; i < 16; ++i) {
    const char* x = i % 2 == 0 ? "A" : "B";
    const char* answer = i < 12 ? x : (i % 2 == 0 ? "B" : "A");
    // Response times run from 1000 to 1015 ms.
    trials.push_back({{"x", x}, {"answer", answer}, {"ms", 1000 + i}});
  }
  return trials;
}

// Default body posted by Concluded: a full result, a context, one loop, two observations (one with
// position and candidate, one with only a time and text), and ext entries holding the trials above
// and alignment flags. verify's "abx run 1" line comes from these trials.
const std::string kBody = [] {
  Json body = {
      {"result", {{"preference", "B"}, {"confidence", 4}, {"criterion", "punch"}, {"summary", "B keeps the attack."}}},
      {"context", "Does the limiter smear the transients?"},
      {"loops", {{{"start_ms", 250}, {"end_ms", 750}, {"label", "chorus"}}}},
      {"observations",
       {{{"at", "2026-12-14T09:36:02.120Z"}, {"position_ms", 345}, {"candidate", "B"}, {"text", "Snare softer."}},
        {{"at", "2026-12-14T09:37:00Z"}, {"text", "Both fine otherwise."}}}},
      {"ext", {{"quellmark.abx", {{"trials", abxTrials()}}},
               {"quellmark.alignment", {{"compensated", true}, {"difference_heard", false}}}}},
  };
  return body.dump();
}();

// Two WAV files in a fresh directory and a record of them concluded by the
// real program, written into the same directory.
struct Concluded {
  // Declared first so it is built before a and b, whose initialisers use it: members are
  // initialised in declaration order.
  TempDir dir;
  fs::path a = dir / "a.wav";
  fs::path b = dir / "b.wav";
  fs::path record;

  // Writes two distinct WAV files, launches a session with the given options followed by the two
  // paths, posts the body and keeps the saved record's path. If launch fails, a non-fatal failure
  // is added and record stays empty, which every test checks before going on.
  explicit Concluded(std::vector<std::string> options = {}, const std::string& body = kBody) {
    test::writeFile(a, test::wavSine(8000, 0.5, 440, 0.5));
    test::writeFile(b, test::wavSine(8000, 0.5, 550, 0.25));
    options.push_back(a.string());
    options.push_back(b.string());
    test::ServingProcess serving(run(options));
    if (!serving.ready()) {
      ADD_FAILURE() << serving.wait().err;
      return;
    }
    auto answer = test::httpRequest(serving.port(), "POST", "/record", serving.pageHeaders(), body);
    EXPECT_EQ(answer.status, 200) << answer.body;
    record = Json::parse(answer.body).at("path").get<std::string>();
    // A concluded session exits 0 once the record is posted.
    EXPECT_EQ(serving.wait().status, 0);
  }

  // Each run of the binary gets the temp directory as its working directory and cache location,
  // and a 30 s timeout.
  ProcessOptions run(std::vector<std::string> args) const {
    ProcessOptions options;
    options.args = std::move(args);
    options.env["XDG_CACHE_HOME"] = (dir / "cache").string();
    // nullopt leaves NO_COLOR out of the environment; the colour test shows colours appear under
    // this setting when the output is a terminal.
    options.env["NO_COLOR"] = std::nullopt;
    options.cwd = dir.path();
    options.timeout = std::chrono::milliseconds(30000);
    return options;
  }

  Json json() const { return Json::parse(test::readFile(record)); }
  // Writes the record back pretty-printed with a trailing newline, the form the edited cases rely
  // on.
  void rewrite(const Json& value) const { test::writeFile(record, prettyJson(value) + "\n"); }
};

// The digest as an independent tool computes it.
std::string shortSha(const fs::path& file) {
  // Takes the first four hex digits from sha256sum's output and appends an ellipsis, matching how
  // verify abbreviates digests, without relying on the program's own hashing code.
  ProcessOptions options;
  options.args = {file.string()};
  return test::runProcess("/usr/bin/sha256sum", options).out.substr(0, 4) + "…";
}

TEST(Verify, ChecksTheSchemaTheAbxArithmeticAndTheFiles) {
  Concluded c;
  ASSERT_FALSE(c.record.empty());
  const fs::path elsewhere = c.dir / "moved.wav";
  const fs::path stranger = c.dir / "stranger.wav";
  test::writeFile(stranger, test::wavSine(8000, 0.5, 660, 0.5));
  // Prefix of each candidate line: label, file name, short digest; each case appends the status
  // text.
  const std::string a_line = "A  a.wav  " + shortSha(c.a) + "  ";
  const std::string b_line = "B  b.wav  " + shortSha(c.b) + "  ";
  const std::string valid = "schema  valid\n";
  const std::string abx_agrees = "abx run 1  12 / 16, p = 0.03841  agrees\n";

  struct Case {
    const char* name;
    // edit_record is applied to the parsed record, which is then rewritten; edit_files runs
    // afterwards; files are extra FILE arguments after the record.
    std::function<void(Json&)> edit_record;
    std::function<void()> edit_files;
    std::vector<std::string> files;
    int status;
    std::string expected_out;
  };
  // The schema line is cross-checked against Ajv, an independent validator,
  // wherever the schema alone decides it.
  const Case cases[] = {
      {"untouched", nullptr, nullptr, {}, 0, valid + abx_agrees + a_line + "matches\n" + b_line + "matches\n"},
      {"one file changed", nullptr, [&] { test::writeFile(c.b, test::wavSine(8000, 0.5, 550, 0.3)); }, {}, 1,
       valid + abx_agrees + a_line + "matches\n" + b_line +
           "differs (the file at the recorded path has other content)\n"},
      {"one file missing", nullptr, [&] { fs::remove(c.a); }, {}, 1,
       valid + abx_agrees + a_line + "not found (" + c.a.string() + ": No such file or directory)\n" + b_line +
           "matches\n"},
      {"a moved file given by its new name", nullptr, [&] { fs::rename(c.a, elsewhere); }, {elsewhere.string()}, 0,
       valid + abx_agrees + a_line + "matches (given as " + elsewhere.string() + ")\n" + b_line + "matches\n"},
      {"a file that is no candidate", nullptr, nullptr, {stranger.string()}, 1,
       valid + abx_agrees + a_line + "matches\n" + b_line + "matches\n" + "FILE  stranger.wav  " +
           shortSha(stranger) + "  matches no candidate\n"},
      {"a directory given as a file", nullptr, nullptr, {c.dir.path().string()}, 1,
       valid + abx_agrees + a_line + "matches\n" + b_line + "matches\n" + "FILE  " +
           c.dir.path().filename().string() + "  cannot be read (not a regular file)\n"},
      {"schema-invalid", [](Json& r) { r["result"]["confidence"] = 9; }, nullptr, {}, 1,
       "schema  invalid: /result/confidence: Expected number less than or equal to 5.000000; /result: Failed "
       "to validate against schema associated with property name 'confidence'.; /: Failed to validate against "
       "schema associated with property name 'result'.\n" + abx_agrees + a_line +
           "matches\n" + b_line + "matches\n"},
      {"a verdict for no candidate", [](Json& r) { r["result"]["preference"] = "C"; }, nullptr, {}, 1,
       "schema  invalid: result.preference must be null or one of the candidate labels [\"A\", \"B\"], got "
       "\"C\"\n" + abx_agrees + a_line + "matches\n" + b_line + "matches\n"},
      {"forged ABX count",
       [](Json& r) {
         // The p-value is set to the tail for 14 of 16, 137/65536, so the forged count and p agree
         // with each other; only a recount of the trials exposes them.
         r["ext"]["quellmark.abx"]["correct"] = 14;
         r["ext"]["quellmark.abx"]["p_value"] = 0.0020904541015625;
       },
       nullptr, {}, 1,
       valid + "abx run 1  14 / 16, p = 0.002090  differs (the trials give 12 / 16, p = 0.03841)\n" + a_line +
           "matches\n" + b_line + "matches\n"},
      {"a p-value rounded off", [](Json& r) { r["ext"]["quellmark.abx"]["p_value"] = 0.03841; }, nullptr, {}, 1,
       valid + "abx run 1  12 / 16, p = 0.03841  differs (the trials give 12 / 16, p = 0.0384063720703125)\n" + a_line +
           "matches\n" + b_line + "matches\n"},
      {"record from before ABX trials", [](Json& r) { r.erase("ext"); }, nullptr, {}, 0,
       valid + a_line + "matches\n" + b_line + "matches\n"},
  };
  // The concluded state is kept so each case can start from it.
  const std::string original = test::readFile(c.record);
  const std::string a_bytes = test::readFile(c.a), b_bytes = test::readFile(c.b);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The record and both files are restored before every case, and the moved copy is deleted, so
    // one case's edits never leak into the next.
    test::writeFile(c.record, original);
    fs::remove(elsewhere);
    test::writeFile(c.a, a_bytes);
    test::writeFile(c.b, b_bytes);
    if (k.edit_record) {
      Json record = c.json();
      k.edit_record(record);
      c.rewrite(record);
    }
    if (k.edit_files) k.edit_files();
    std::vector<std::string> args = {"verify", c.record.string()};
    args.insert(args.end(), k.files.begin(), k.files.end());
    const ProcessResult result = test::runBinary(c.run(args));
    EXPECT_EQ(result.status, k.status) << result.err;
    EXPECT_EQ(result.out, k.expected_out);
    EXPECT_EQ(result.err, "");
    // Label rules are checked by the program outside the JSON schema, so Ajv would call those
    // records valid; they are left out of the cross-check.
    const bool rule_only = k.expected_out.starts_with("schema  invalid: result.");
    if (test::ajvAvailable() && !rule_only) {
      // Ajv is given the schema and a one-record array, and answers one "valid" or "invalid" line
      // per record.
      const auto ajv = test::ajvVerdicts(std::string(test::readFile(fs::path(QM_SOURCE_DIR) /
                                                                    "src/record/quellmark.compare.schema.json")),
                                         "[" + test::readFile(c.record) + "]");
      EXPECT_EQ(ajv.out, k.expected_out.starts_with("schema  valid") ? "valid\n" : "invalid\n") << ajv.err;
    }

    // The same verdict for scripts.
    args.push_back("--json");
    // The JSON report must give the same exit status, with "agrees" true exactly when the text run
    // exited 0.
    const ProcessResult json = test::runBinary(c.run(args));
    EXPECT_EQ(json.status, k.status);
    const Json report = Json::parse(json.out);
    EXPECT_EQ(report.at("agrees"), k.status == 0);
    EXPECT_EQ(report.at("record"), c.record.string());
  }

  // The JSON document in full for a forged count and a changed file.
  test::writeFile(c.record, original);
  // Only "correct" is forged here and p_value keeps its concluded value. The report therefore
  // shows the same p, the tail for 12 of 16, under both recorded and recomputed, and the run
  // disagrees on the count alone.
  Json forged = c.json();
  forged["ext"]["quellmark.abx"]["correct"] = 14;
  c.rewrite(forged);
  // Changing b adds a "differs" file entry alongside the ABX disagreement.
  test::writeFile(c.b, test::wavSine(8000, 0.5, 550, 0.3));
  const ProcessResult json = test::runBinary(c.run({"verify", "--json", c.record.string()}));
  EXPECT_EQ(json.status, 1);
  const Json p = binomialTail(12, 16);
  EXPECT_EQ(Json::parse(json.out),
            Json({{"record", c.record.string()},
                  {"agrees", false},
                  {"schema", {{"valid", true}}},
                  {"abx", {{{"run", 1}, {"agrees", false},
                            {"recorded", {{"correct", 14}, {"total", 16}, {"p_value", p}}},
                            {"recomputed", {{"correct", 12}, {"total", 16}, {"p_value", p}}}}}},
                  {"files", {{{"label", "A"}, {"path", c.a.string()}, {"sha256", sha256Hex(a_bytes)},
                              {"status", "matches"}, {"found_at", c.a.string()}},
                             {{"label", "B"}, {"path", c.b.string()}, {"sha256", sha256Hex(b_bytes)},
                              {"status", "differs"}, {"found_at", c.b.string()},
                              {"detail", "the file at the recorded path has other content"}}}}}));
}

// Two runs with declared designs, as the page sends them: a sequential run
// stopped by its upper boundary after nine right answers, with what the
// listener did in each trial, and a fixed run of 16 left after 9 of 10.
const std::string kDesignedBody = [] {
  Json sequential = Json::array(), stopped = Json::array();
  // Nine trials, all right, taking 4000 to 4800 ms. X's listening time grows by 100 ms each trial,
  // each trial has 3 switches, and only the first three use a loop.
  for (int i = 0; i < 9; ++i)
    sequential.push_back({{"x", "A"}, {"answer", "A"}, {"ms", 4000 + 100 * i},
                          {"listened_ms", {{"A", 1000}, {"B", 800}, {"X", 2000 + 100 * i}}}, {"switches", 3},
                          {"loop", i < 3 ? Json{{"start_ms", 250}, {"end_ms", 750}} : Json(nullptr)}});
  // Ten trials with x = B, nine answered B and the last A.
  for (int i = 0; i < 10; ++i) stopped.push_back({{"x", "B"}, {"answer", i < 9 ? "B" : "A"}, {"ms", 2000}});
  // Both runs are sent with stopped_early false and without decision, p, boundaries or method; the
  // checks after the cases show that the concluded record holds values the program computed.
  const Json runs = {
      {{"target", 32}, {"feedback", false}, {"discarded", false}, {"stopped_early", false},
       {"design", {{"kind", "sequential"}, {"max_trials", 32}, {"alpha", 0.05}, {"p1", 0.7}}}, {"trials", sequential}},
      {{"target", 16}, {"feedback", false}, {"discarded", false}, {"stopped_early", false},
       {"design", {{"kind", "fixed"}, {"trials", 16}, {"alpha", 0.05}}}, {"trials", stopped}}};
  return Json{{"result", {{"preference", nullptr}}}, {"ext", {{"quellmark.abx", {{"runs", runs}}}}}}.dump();
}();

TEST(Verify, RecomputesEveryFigureOfADesignedRun) {
  Concluded c({}, kDesignedBody);
  ASSERT_FALSE(c.record.empty());
  // 9 of 9 gives p = 2^-9 = 0.001953125, and 9 of 10 gives (10 + 1) / 1024 = 0.0107421875, shown
  // as 0.01074.
  const std::string first = "abx run 1  9 / 9, p = 0.001953  ";
  const std::string second = "abx run 2  9 / 10, p = 0.01074  ";
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    std::string run_lines;
  };
  // Returns a reference into the parsed record, so edits through it change the record that is
  // rewritten.
  const auto run = [](Json& record, int index) -> Json& { return record["ext"]["quellmark.abx"]["runs"][index]; };
  const Case cases[] = {
      {"as concluded", nullptr, first + "agrees\n" + second + "agrees\n"},
      {"stopped_early edited from true to false", [&](Json& r) { run(r, 1)["stopped_early"] = false; },
       first + "agrees\n" + second + "differs (stopped_early false, the design and trials give true)\n"},
      {"a stopped run called significant", [&](Json& r) { run(r, 1)["decision"] = "significant"; },
       first + "agrees\n" + second +
           "differs (decision \"significant\", the design and trials give \"exploratory\")\n"},
      {"a boundary moved", [&](Json& r) { run(r, 0)["boundaries"]["upper"][7] = 8; },
       first + "differs (boundaries is not what the design and trials give)\n" + second + "agrees\n"},
      {"a stricter alpha claimed afterwards", [&](Json& r) { run(r, 1)["design"]["alpha"] = 0.01; },
       first + "agrees\n" + second + "differs (power is not what the design and trials give)\n"},
  };
  const std::string original = test::readFile(c.record);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    test::writeFile(c.record, original);
    if (k.edit) {
      Json record = c.json();
      k.edit(record);
      c.rewrite(record);
    }
    const ProcessResult result = test::runBinary(c.run({"verify", c.record.string()}));
    // Any edited figure makes verify exit 1; only the untouched record passes.
    EXPECT_EQ(result.status, k.edit ? 1 : 0);
    // A substring search, because the candidate lines follow the run lines.
    EXPECT_NE(result.out.find("schema  valid\n" + k.run_lines), std::string::npos) << result.out;
  }

  test::writeFile(c.record, original);
  const Json record = c.json();
  const Json& sequential = record["ext"]["quellmark.abx"]["runs"][0];
  // These fields were not in the posted body: the sequential run stopped on its boundary after
  // nine right, so it is significant with p = 2^-9.
  EXPECT_EQ(sequential["decision"], "significant");
  EXPECT_EQ(sequential["stopped_early"], true);
  EXPECT_EQ(sequential["p"], std::ldexp(1.0, -9));
  EXPECT_EQ(sequential["design"]["method"], "truncated-sprt");
  const ProcessResult shown = test::runBinary(c.run({"show", c.record.string()}));
  EXPECT_EQ(shown.status, 0);
  // The listener line follows from the trials: the median of 4000 to 4800 ms is 4400 ms (4.4 s),
  // three trials had a loop, and 9 × 3 = 27 switches.
  for (const char* part : {
           "  run 1  9 / 9 correct, significant, p = 0.001953 (at most 32, stopped on a boundary)\n",
           "         design    sequential (truncated-sprt), at most 32 trials, α = 0.05, p1 = 0.7\n",
           "         correct   100.0 % correct, 95 % CI 66.4 % – 100.0 %\n",
           "         d′        3.34, 95 % CI 1.34 – ∞ (abx-independent-observation)\n",
           "         power     0.24 at p1 = 0.6, 0.66 at 0.7, 0.96 at 0.8\n",
           "         listener  median 4.4 s per trial, 3 of 9 answered with a loop, 27 switches\n",
           "         trial 1  A→A  4.0 s  A 1.0 s, B 0.8 s, X 2.0 s  3 switches  loop 0:00.250 – 0:00.750\n",
           "  run 2  9 / 10 correct (16 planned, stopped early, exploratory)\n",
       })
    EXPECT_NE(shown.out.find(part), std::string::npos) << part << "\n" << shown.out;
}

TEST(Verify, ColoursItsVerdictsOnlyOnATerminalWithoutNoColor) {
  // A minimal body with no verdict. Removing b afterwards gives a red "not found" line and exit
  // status 1.
  Concluded c({}, R"({"result":{"preference":null}})");
  ASSERT_FALSE(c.record.empty());
  fs::remove(c.b);
  struct Case {
    const char* name;
    std::optional<std::string> no_color;
    std::string valid, missing;
  };
  const Case cases[] = {
      {"a terminal", std::nullopt, "\x1b[32mvalid\x1b[0m", "\x1b[31mnot found\x1b[0m"},
      {"a terminal with NO_COLOR", "1", "schema  valid", "  not found ("},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // script(1) gives the program a pseudo-terminal as its standard output.
    ProcessOptions options;
    // script's -q suppresses its own messages, -e returns the child's exit status and -c runs the
    // command; /dev/null discards the typescript file.
    options.args = {"-qec", test::binaryPath() + " verify " + c.record.string(), "/dev/null"};
    options.env["NO_COLOR"] = k.no_color;
    const ProcessResult result = test::runProcess("/usr/bin/script", options);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find(k.valid), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(k.missing), std::string::npos) << result.out;
    if (k.no_color) {
      // With NO_COLOR set, no escape byte may appear anywhere in the output.
      EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
    }
  }
}

TEST(Verify, FindsProjectCandidatesAndTheirSourceThroughTheManifest) {
  TempDir root;
  const fs::path project = root / "proj";
  fs::create_directories(project / "in");
  fs::create_directories(project / "out");
  Json assets = Json::array();
  // The same three-file project as in the project tests, with src as the mixdown's input and a and
  // b as its outputs.
  for (const auto& [id, frequency] : {std::pair{"src", 440.0}, {"a", 550.0}, {"b", 660.0}}) {
    const std::string path = std::string(id == std::string("src") ? "in/" : "out/") + id + ".wav";
    const std::string bytes = test::wavSine(8000, 0.25, frequency, 0.25);
    test::writeFile(project / path, bytes);
    assets.push_back({{"id", id}, {"path", path}, {"sha256", sha256Hex(bytes)}});
  }
  test::writeFile(project / "quellmark.project.json",
                  Json({{"project", {{"id", "01HPROJECT0000000000000000"}}},
                        {"assets", assets},
                        {"derivations", {{{"id", "mixdown"}, {"inputs", {"src"}}, {"outputs", {"a", "b"}}}}}})
                      .dump());
  test::writeFakeProjectTool(root / "bin", root / "args", "exit 0");
  ProcessOptions launch;
  launch.args = {"--project", "proj", "a", "b"};
  launch.cwd = root.path();
  launch.env["XDG_CACHE_HOME"] = (root / "cache").string();
  launch.env["PATH"] = (root / "bin").string() + ":/usr/bin:/bin";
  test::ServingProcess serving(launch);
  ASSERT_TRUE(serving.ready()) << serving.wait().err;
  auto answer = test::httpRequest(serving.port(), "POST", "/record", serving.pageHeaders(),
                                  R"({"result":{"preference":"A","confidence":2}})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  ASSERT_EQ(serving.wait().status, 0);
  const fs::path record = Json::parse(answer.body).at("path").get<std::string>();

  // The record's paths are relative to where the session was launched; from
  // another directory only the manifest finds the files.
  ProcessOptions verify;
  // Run from inside the project's record directory, where the record's launch-relative candidate
  // paths no longer resolve.
  verify.cwd = project / "evaluations";
  verify.args = {"verify", record.string()};
  const ProcessResult alone = test::runBinary(verify);
  EXPECT_EQ(alone.status, 1);
  EXPECT_NE(alone.out.find("A  a.wav  " + shortSha(project / "out/a.wav") + "  not found ("), std::string::npos)
      << alone.out;

  // With --project, the candidates are found through the manifest's paths ("found at"), and the
  // derivation's input is checked as a SRC line.
  verify.args = {"verify", "--project", project.string(), record.string()};
  const ProcessResult with_manifest = test::runBinary(verify);
  EXPECT_EQ(with_manifest.status, 0) << with_manifest.out;
  EXPECT_EQ(with_manifest.out,
            "schema  valid\n"
            "A  a.wav  " + shortSha(project / "out/a.wav") + "  matches (found at " + (project / "out/a.wav").string() + ")\n" +
            "B  b.wav  " + shortSha(project / "out/b.wav") + "  matches (found at " + (project / "out/b.wav").string() + ")\n" +
            "SRC  src.wav  " + shortSha(project / "in/src.wav") + "  matches\n");

  // Changing the source file makes only its manifest-found SRC line differ, and verify exits 1.
  test::writeFile(project / "in/src.wav", test::wavSine(8000, 0.25, 440, 0.3));
  const ProcessResult changed_source = test::runBinary(verify);
  EXPECT_EQ(changed_source.status, 1);
  EXPECT_NE(changed_source.out.find("SRC  src.wav  " ), std::string::npos);
  EXPECT_NE(changed_source.out.find("differs (the file at the manifest's path has other content)"), std::string::npos)
      << changed_source.out;
}

// Records concluded by real sessions (open with loudness matching, ABX and
// alignment; blind, its labels swapped by the draw; project), kept with the
// summaries and listing they must read as.
TEST(Show, SummarisesAndListsRecordsAsTheGoldenFilesSay) {
  // Stored records with the exact text and Markdown output, and a directory listing, that each
  // must reproduce byte for byte.
  const fs::path records = fs::path(QM_SOURCE_DIR) / "tests/e2e/records";
  const fs::path golden = fs::path(QM_SOURCE_DIR) / "tests/e2e/golden";
  const std::string open = (records / "01MA0R43T0ZJVAQ8YCDT487BQ0.json").string();
  const std::string blind = (records / "01MA0R44AKZSH0R7FP5D553DZ1.json").string();
  const std::string project = (records / "evaluations/01MA0R49CN6J769XW3ZZ7112M3.json").string();
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {{"show", open}, "open.txt"},
      {{"show", "--markdown", open}, "open.md"},
      {{"show", blind}, "blind.txt"},
      {{"show", "--markdown", blind}, "blind.md"},
      {{"show", project}, "project.txt"},
      {{"show", "--markdown", project}, "project.md"},
      {{"show", records.string()}, "listing.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ProcessOptions options;
    options.args = c.args;
    // NO_COLOR is left unset; the output is not a terminal, so the golden files hold plain text.
    options.env["NO_COLOR"] = std::nullopt;
    const ProcessResult result = test::runBinary(options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, test::readFile(golden / c.expected));
  }
}

TEST(ReadingRecords, WhatIsNoRecordGetsOneLineAndStatusOneWithoutWaiting) {
  TempDir dir;
  const fs::path fifo = dir / "fifo.json";
  // No process ever opens this FIFO for writing; verify must still return at once and call it
  // empty.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test::writeFile(dir / "notes.txt", "hello");
  test::writeFile(dir / "other.json", R"({"schema": "https://example.org/other.schema.json", "id": "x"})");
  // Cut off after "id":, so the parse fails at end of input.
  test::writeFile(dir / "cut.json", R"({"schema": "https://quellmark.dev/schemas/compare/v0/quellmark.compare.schema.json", "id": )");
  fs::create_directories(dir / "empty");
  // The only file in this directory is not a comparison record.
  test::writeFile(dir / "empty" / "package.json", R"({"name": "x"})");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string expected_err;
  };
  const std::string d = dir.path().string();
  const Case cases[] = {
      {"a FIFO without a writer", {"verify", fifo.string()}, fifo.string() + " is empty, not a comparison record"},
      {"a device", {"show", "/dev/zero"}, "cannot read /dev/zero: not a regular file"},
      {"a directory to verify", {"verify", d}, "cannot read " + d + ": not a regular file"},
      {"a missing record", {"verify", d + "/nope.json"}, "cannot read " + d + "/nope.json: No such file or directory"},
      {"not JSON", {"show", d + "/notes.txt"},
       d + "/notes.txt is not JSON: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'h'"},
      {"another schema", {"verify", d + "/other.json"},
       d + "/other.json is a record of another schema, \"https://example.org/other.schema.json\"; this program "
           "reads \"https://quellmark.dev/schemas/compare/v0/quellmark.compare.schema.json\""},
      {"a truncated record", {"show", d + "/cut.json"},
       d + "/cut.json is not JSON: parse error at line 1, column 92: syntax error while parsing value - unexpected "
           "end of input; expected '[', '{', or a literal"},
      {"a directory without records", {"show", d + "/empty"}, "no comparison records in " + d + "/empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.args = c.args;
    // timed_out must stay false: none of these inputs may make the binary wait.
    options.timeout = std::chrono::milliseconds(20000);
    const ProcessResult result = test::runBinary(options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quellmark-compare: " + c.expected_err + "\n");
  }
}

// Holds a FIFO open for writing without waiting for a reader (O_RDWR, which
// also keeps the pipe from ever breaking) and, when `endless`, writes to it
// until destroyed, like `yes > FIFO`.
class FifoWriter {
 public:
  // fd_ is -1 when the open fails, which opened() reports. O_NONBLOCK makes a full pipe return
  // from write instead of blocking the writer thread.
  FifoWriter(const fs::path& fifo, bool endless) : fd_(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
    if (endless) writer_ = std::thread([this] { writeUntilStopped(); });
  }
  ~FifoWriter() {
    // The thread is stopped and joined before the descriptor is closed, so it never writes to a
    // closed or reused descriptor.
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    ::close(fd_);
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;
  bool opened() const { return fd_ >= 0; }

  // The bytes the reader took: those written less those still in the pipe.
  std::uint64_t taken() {
    // Joining first makes written_ final and visible to this thread; FIONREAD then gives the bytes
    // still unread in the pipe.
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    int buffered = 0;
    ::ioctl(fd_, FIONREAD, &buffered);
    return written_ - static_cast<std::uint64_t>(buffered);
  }

 private:
  void writeUntilStopped() {
    // Each write is at most 64 KiB.
    const std::string chunk(65536, 'y');
    while (!stop_) {
      const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
      // When the pipe is full, write fails with nothing written; polling up to 50 ms for room
      // avoids a busy loop and rechecks stop_ at least that often.
      if (n > 0) {
        written_ += static_cast<std::uint64_t>(n);
      } else {
        pollfd room{fd_, POLLOUT, 0};
        ::poll(&room, 1, 50);
      }
    }
  }

  int fd_;
  // Atomic because the test thread sets it while the writer thread reads it.
  std::atomic<bool> stop_ = false;
  // Only the writer thread updates this, and taken() reads it after the join.
  std::uint64_t written_ = 0;
  std::thread writer_;
};

TEST(ReadingRecords, APipeThatNeverEndsOrAFifoThatNeverWritesGetsOneLine) {
  Concluded c;
  ASSERT_FALSE(c.record.empty());
  const fs::path endless = c.dir / "endless.json";
  const fs::path silent = c.dir / "silent.json";
  ASSERT_EQ(::mkfifo(endless.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(silent.c_str(), 0600), 0);
  // 64 << 20 = 67,108,864 bytes, the 64 MiB read limit named in the messages.
  constexpr std::uint64_t kCap = 64ull << 20;
  const std::string too_large = ": larger than 64 MiB, far more than any comparison record\n";
  const std::string files = "schema  valid\nabx run 1  12 / 16, p = 0.03841  agrees\nA  a.wav  " + shortSha(c.a) +
                            "  matches\nB  b.wav  " + shortSha(c.b) + "  matches\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool endless;
    std::string expected_out;
    std::string expected_err;
  };
  const Case cases[] = {
      {"an endless record to verify", {"verify", endless.string()}, true, "",
       "quellmark-compare: cannot read " + endless.string() + too_large},
      {"an endless record to show", {"show", "--markdown", endless.string()}, true, "",
       "quellmark-compare: cannot read " + endless.string() + too_large},
      {"an endless file to hash", {"verify", c.record.string(), endless.string()}, true,
       files + "FILE  endless.json  cannot be read (more than 64 MiB through a pipe; name the file itself)\n", ""},
      {"a record whose writer never writes", {"show", silent.string()}, false, "",
       "quellmark-compare: cannot read " + silent.string() + ": its writer did not finish within 10 seconds\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The writer holds the FIFO open before the binary starts, so the binary's open never waits
    // for one. The silent case only holds it open and never writes, which must end in the
    // 10-second limit, within the 30 s run timeout.
    FifoWriter writer(k.endless ? endless : silent, k.endless);
    ASSERT_TRUE(writer.opened());
    const ProcessResult result = test::runBinary(c.run(k.args));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, k.expected_out);
    EXPECT_EQ(result.err, k.expected_err);
    // The cap and one byte to know there was more, never the whole pipe.
    if (k.endless) {
      // The binary reads exactly the cap plus one byte, enough to know there is more, and stops
      // there.
      EXPECT_EQ(writer.taken(), kCap + 1);
    }
  }
}

TEST(Show, AListingNamesTheFilesItSkipsOnStandardError) {
  TempDir dir;
  const fs::path records = fs::path(QM_SOURCE_DIR) / "tests/e2e/records";
  fs::copy_file(records / "01MA0R43T0ZJVAQ8YCDT487BQ0.json", dir / "01MA0R43T0ZJVAQ8YCDT487BQ0.json");
  const std::string whole = test::readFile(records / "01MA0R44AKZSH0R7FP5D553DZ1.json");
  // Half of a valid record, so it fails to parse.
  test::writeFile(dir / "01MA0R44AKZSH0R7FP5D553DZ1.json", whole.substr(0, whole.size() / 2));
  test::writeFile(dir / "package.json", R"({"name": "not a record"})");
  // A FIFO with no writer, among the listed files; the listing must not block on it.
  ASSERT_EQ(::mkfifo((dir / "waiting.json").c_str(), 0600), 0);
  ProcessOptions options;
  options.args = {"show", dir.path().string()};
  options.timeout = std::chrono::milliseconds(20000);
  const ProcessResult result = test::runBinary(options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "2026-12-17 00:58  open  mix-v1.wav vs mix-v2.wav  B preferred ★★★★☆  ABX 12 / 16 correct, p = "
            "0.03841  01MA0R43T0ZJVAQ8YCDT487BQ0.json\n");
  const std::string cut = (dir / "01MA0R44AKZSH0R7FP5D553DZ1.json").string();
  EXPECT_TRUE(result.err.starts_with("quellmark-compare: " + cut + " is not JSON: ")) << result.err;
  EXPECT_TRUE(result.err.ends_with(" (skipped)\n")) << result.err;
  // Exactly one line on standard error, for the cut record. The package.json file and the FIFO are
  // left out of the listing without a message.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// Bidirectional controls would make a terminal or a rendered page show a
// line's characters in another order: "mix-\u202Evaw.2v.flac  matches" reads
// as "mix-sehctam  calf.v2.wav". Wherever a record's text or a file's name
// is shown, each one is shown as U+FFFD, and in JSON as its \u escape.
TEST(ReadingRecords, BidirectionalControlsAreShownAsReplacementCharacters) {
  // Each raw control must be replaced by these bytes in text output.
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* name;
    std::string utf8;
    std::string escape;
  };
  const Case cases[] = {
      {"U+061C", "\xD8\x9C", "\\u061c"},      {"U+200E", "\xE2\x80\x8E", "\\u200e"},
      {"U+200F", "\xE2\x80\x8F", "\\u200f"}, {"U+202A", "\xE2\x80\xAA", "\\u202a"},
      {"U+202B", "\xE2\x80\xAB", "\\u202b"}, {"U+202C", "\xE2\x80\xAC", "\\u202c"},
      {"U+202D", "\xE2\x80\xAD", "\\u202d"}, {"U+202E", "\xE2\x80\xAE", "\\u202e"},
      {"U+2066", "\xE2\x81\xA6", "\\u2066"}, {"U+2067", "\xE2\x81\xA7", "\\u2067"},
      {"U+2068", "\xE2\x81\xA8", "\\u2068"}, {"U+2069", "\xE2\x81\xA9", "\\u2069"},
  };
  const Json golden =
      Json::parse(test::readFile(fs::path(QM_SOURCE_DIR) / "tests/e2e/records/01MA0R43T0ZJVAQ8YCDT487BQ0.json"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string m = c.utf8;
    Json record = golden;
    // The control goes into every text field that verify or show prints: a candidate path, an
    // observation, the summary, the criterion, the context and a loop label.
    record["candidates"][0]["path"] = "mix-" + m + "vaw.2v.flac";
    record["observations"][0]["text"] = "Snare " + m + "softer";
    record["result"]["summary"] = "B " + m + "wins";
    record["result"]["criterion"] = "trans" + m + "ients";
    record["context"] = "Does " + m + "it smear?";
    record["loops"][0]["label"] = "snare " + m + "fill";
    // The record's own file name and an extra FILE argument also carry the control, so names shown
    // from the file system are covered too.
    const fs::path file = dir / ("01MA0R43T0ZJVAQ8YCDT487BQ0-" + m + ".json");
    test::writeFile(file, prettyJson(record) + "\n");
    const fs::path stranger = dir / ("stranger-" + m + ".wav");
    test::writeFile(stranger, "not audio");

    struct Run {
      std::vector<std::string> args;
      std::vector<std::string> shown;  // parts of standard output or error, as shown
    };
    const Run runs[] = {
        {{"verify", file.string(), stranger.string()},
         {"A  mix-" + r + "vaw.2v.flac  f8a2…  not found (" + dir.path().string() + "/mix-" + r + "vaw.2v.flac: ",
          "FILE  stranger-" + r + ".wav  " + sha256Hex("not audio").substr(0, 4) + "…  matches no candidate\n"}},
        {{"verify", "--json", file.string()},
         {"\"record\": \"" + dir.path().string() + "/01MA0R43T0ZJVAQ8YCDT487BQ0-" + c.escape + ".json\"",
          "\"path\": \"mix-" + c.escape + "vaw.2v.flac\""}},
        {{"show", file.string()},
         {"mix-" + r + "vaw.2v.flac", "Snare " + r + "softer", "B " + r + "wins", "trans" + r + "ients",
          "Does " + r + "it smear?", "snare " + r + "fill"}},
        {{"show", "--markdown", file.string()},
         {"| A | mix-" + r + "vaw.2v.flac |", "| Snare " + r + "softer |", "- Summary: B " + r + "wins",
          "- Criterion: trans" + r + "ients", "- Context: Does " + r + "it smear?", "(snare " + r + "fill)"}},
        {{"show", dir.path().string()},
         {"mix-" + r + "vaw.2v.flac vs mix-v2.wav", "01MA0R43T0ZJVAQ8YCDT487BQ0-" + r + ".json\n"}},
        {{"show", (dir / ("missing-" + m + ".json")).string()},
         {"quellmark-compare: cannot read " + dir.path().string() + "/missing-" + r +
          ".json: No such file or directory\n"}},
    };
    for (const auto& run : runs) {
      SCOPED_TRACE(run.args[0] + " " + run.args[1]);
      ProcessOptions options;
      options.args = run.args;
      options.env["NO_COLOR"] = std::nullopt;
      const ProcessResult result = test::runBinary(options);
      const std::string all = result.out + result.err;
      // The raw control may appear in neither output stream for any command, not just in the parts
      // checked below.
      EXPECT_EQ(all.find(m), std::string::npos) << all;
      for (const auto& part : run.shown) {
        EXPECT_NE(all.find(part), std::string::npos) << part << "\n" << all;
      }
    }
  }
}

// Each help form exits 0, prints only to standard output and mentions these fragments.
TEST(ReadingRecords, HelpNamesBothSubcommandsAndTheirOptions) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> mentions;
  };
  const Case cases[] = {
      {{"--help"}, {"verify", "Check a comparison record", "show", "Summarise a comparison record"}},
      {{"help", "verify"}, {"Usage: quellmark-compare verify", "RECORD", "FILE", "--json", "--project DIR",
                            "Files to match to the candidates by SHA-256"}},
      {{"verify", "--help"}, {"Usage: quellmark-compare verify", "--json"}},
      {{"show", "--help"}, {"Usage: quellmark-compare show", "RECORD|DIR", "--markdown", "Markdown"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    ProcessOptions options;
    options.args = c.args;
    const ProcessResult result = test::runBinary(options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    for (const auto& text : c.mentions) EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
  }
}

// Usage errors exit 2, unlike the 1 of a failed check or unreadable record, print nothing on
// standard output, and give both the message and the usage line on standard error.
TEST(ReadingRecords, UsageErrorsExitWithTwo) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
    const char* usage;
  };
  const Case cases[] = {
      {"no record", {"verify"}, "RECORD is required", "Usage: quellmark-compare verify [OPTIONS] RECORD [FILE...]"},
      {"nothing to show", {"show"}, "RECORD|DIR is required", "Usage: quellmark-compare show [OPTIONS] RECORD|DIR"},
      {"an unknown option", {"verify", "--bogus", "r.json"}, "--bogus", "Usage: quellmark-compare verify"},
      {"two things to show", {"show", "a", "b"}, "not expected", "Usage: quellmark-compare show"},
      {"two subcommands", {"verify", "r.json", "show", "s.json"},
       "cache, verify and show are subcommands of their own; give one of them", "Usage: quellmark-compare [OPTIONS]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.args = c.args;
    const ProcessResult result = test::runBinary(options);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.usage), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace qm
