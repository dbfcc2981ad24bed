/*
 * Runs concludeRecord end to end in a temporary directory and checks the record's "ext" as written
 * to disk. The server recomputes each ABX score, decision, effect size and power, takes the
 * alignment pairs from the session, and lets the embedded schema refuse anything else. The helpers
 * build two-lane sessions with optional alignment estimates, and request bodies from compact
 * patterns of right and wrong answers. conclude() reads the written file back or returns the
 * refusal. The last test cross-checks the written records against Ajv when its node modules are
 * installed.
 */
#include "record/record_ext.h"

#include <gtest/gtest.h>

#include <sstream>

#include "record/abx_trials.h"
#include "record/record.h"
#include "test_support.h"

namespace qm {
namespace {


// Builds a lane's facts from a label and one repeated digest character. Lanes A ('a') and B ('b')
// then get distinct 64-character sha256 values, reused as audio_id, without any hashing. Size and
// format are fixed: 44100 frames at 44100 Hz is one second of stereo.
CandidateFacts lane(const std::string& label, char digest) {
  CandidateFacts facts;
  facts.label = label;
  facts.name = label + ".wav";
  facts.path = "/music/" + facts.name;
  facts.sha256 = std::string(64, digest);
  facts.audio_id = facts.sha256;
  facts.size = 100;
  facts.frames = 44100;
  facts.sample_rate = 44100;
  facts.channels = 2;
  return facts;
}

// The estimate that kPairs lists first: B against A, 1000 samples apart at 44100 Hz, with inverted
// polarity and correlation 0.96875.
AlignmentEstimate clearPair() {
  AlignmentEstimate estimate;
  estimate.lane = "B";
  estimate.reference = "A";
  estimate.lag_samples = 1000;
  estimate.sample_rate = 44100;
  estimate.polarity = -1;
  estimate.correlation = 0.96875;
  return estimate;
}

// An open session unless blind is set. with_alignment adds clearPair and then an unclear periodic
// estimate of A against SRC, in the order kPairs lists them. Without it, session.alignment stays
// empty, so recordExtension drops any "quellmark.alignment".
Session session(bool with_alignment, bool blind = false) {
  Session out;
  out.lane_a = lane("A", 'a');
  out.lane_b = lane("B", 'b');
  out.blind = blind;
  if (with_alignment) {
    AlignmentEstimate unclear;
    unclear.lane = "A";
    unclear.reference = "SRC";
    unclear.unclear = AlignmentUnclear::Periodic;
    out.alignment = {clearPair(), unclear};
  }
  return out;
}

// alignmentJson's rendering of session(true)'s estimates, in compactJson's key order. lag_ms is
// derived: 1000 samples / 44100 Hz × 1000 = 22.675736961451246 ms. The unclear estimate carries
// only lane, reference and its reason.
const std::string kPairs =
    R"([{"correlation":0.96875,"lag_ms":22.675736961451246,"lag_samples":1000,"lane":"B","polarity":-1,"reference":"A"},)"
    R"({"lane":"A","reference":"SRC","unclear":"periodic"}])";

// Splices the ext text in verbatim, so a case can send any JSON value as "ext", including a
// string. The null preference is the rest of a minimal body.
std::string bodyWith(const std::string& ext) {
  return R"({"result": {"preference": null}, "ext": )" + ext + "}";
}

// Expands a pattern into trials: '1' is a right answer and any other character a wrong one. x
// alternates A, B, A… by index, the answer equals x on '1' and names the other lane otherwise, and
// ms is 100 times the index. Example: "10" gives x A answered A, then x B answered A, which is 1
// right of 2.
std::string trials(const std::string& pattern) {
  std::string out = "[";
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (i) out += ",";
    const bool right = pattern[i] == '1';
    out += std::string(R"({"answer":")") + ((i % 2 == 0) == right ? "A" : "B") + R"(","ms":)" +
           std::to_string(100 * i) + R"(,"x":")" + (i % 2 ? "B" : "A") + R"("})";
  }
  return out + "]";
}

// status stays 200 unless concludeRecord refuses. abx and alignment are copied from the
// Conclusion, and record is the file as read back.
struct Outcome {
  int status = 200;
  std::string text;  // the record's compact "ext" ("absent" without one), or the refusal
  std::optional<Json> abx;
  std::optional<Json> alignment;
  Json record;
};

// Each call makes a fresh TempDir and sink, so neither the sink's concluded flag nor a file from
// an earlier case carries over. The file is read before the TempDir goes out of scope.
Outcome conclude(const std::string& body, const Session& s) {
  test::TempDir dir;
  auto sink = createRecordSink({RecordDestination::Kind::Directory, dir.path(), std::nullopt},
                               std::chrono::system_clock::now());
  EXPECT_TRUE(sink.has_value());
  auto concluded = concludeRecord(body, s, *sink);
  Outcome outcome;
  if (!concluded) {
    outcome.status = concluded.error().status();
    outcome.text = concluded.error().message;
    return outcome;
  }
  // The record comes from disk rather than from the Conclusion, so every check below sees what was
  // actually written.
  outcome.record = Json::parse(test::readFile(concluded->path));
  // Cases compare the compact ext as one string, with "absent" meaning the record has no "ext" at
  // all.
  outcome.text = outcome.record.contains("ext") ? compactJson(outcome.record["ext"]) : "absent";
  outcome.abx = concluded->abx;
  outcome.alignment = concluded->alignment;
  return outcome;
}

TEST(RecordExt, ComputesTheScoreAndTakesThePairsFromTheSession) {
  const std::string wrap = "record does not conform to the schema: ";
  struct Case {
    const char* name;
    std::string body;
    bool session_alignment;
    int status;
    std::string expected;
  };
  // Worked scores for the one-run form. 8 of 8 gives 0.5^8 = 0.00390625. 12 of 16 gives
  // (1820+560+120+16+1)/65536 = 0.0384063720703125, replacing the forged 16 of 16. No trials gives
  // 0 of 0 with p 1.0. An empty ext, or alignment with no session estimates, leaves nothing to
  // write, so the record has no "ext". A non-object ext and unknown members pass through
  // recordExtension unchanged, and the schema refuses them.
  const Case cases[] = {
      {"no ext", R"({"result": {"preference": null}})", true, 200, "absent"},
      {"an empty ext", bodyWith("{}"), true, 200, "absent"},
      {"eight right of eight", bodyWith(R"({"quellmark.abx": {"trials": )" + trials("11111111") + "}}"), true,
       200,
       R"({"quellmark.abx":{"correct":8,"p_value":0.00390625,"total":8,"trials":)" + trials("11111111") + "}}"},
      {"a forged score is overwritten",
       bodyWith(R"({"quellmark.abx": {"correct": 16, "total": 16, "p_value": 0.0, "trials": )" +
                trials("1111111111110000") + "}}"),
       true, 200,
       R"({"quellmark.abx":{"correct":12,"p_value":0.0384063720703125,"total":16,"trials":)" +
           trials("1111111111110000") + "}}"},
      {"a run without trials answered", bodyWith(R"({"quellmark.abx": {"trials": []}})"), true, 200,
       R"({"quellmark.abx":{"correct":0,"p_value":1.0,"total":0,"trials":[]}})"},
      {"alignment takes the session's pairs, never the body's",
       bodyWith(R"({"quellmark.alignment": {"compensated": true, "difference_heard": false,
                    "pairs": [{"lane": "B", "reference": "A", "unclear": "periodic"}]}})"),
       true, 200,
       R"({"quellmark.alignment":{"compensated":true,"difference_heard":false,"pairs":)" + kPairs + "}}"},
      {"alignment without an estimate in the session is dropped",
       bodyWith(R"({"quellmark.alignment": {"compensated": false, "difference_heard": true}})"), false, 200,
       "absent"},
      {"both",
       bodyWith(R"({"quellmark.alignment": {"compensated": false, "difference_heard": true},
                    "quellmark.abx": {"trials": )" + trials("10") + "}}"),
       true, 200,
       R"({"quellmark.abx":{"correct":1,"p_value":0.75,"total":2,"trials":)" + trials("10") +
           R"(},"quellmark.alignment":{"compensated":false,"difference_heard":true,"pairs":)" + kPairs + "}}"},
      {"another member", bodyWith(R"({"org.example": {}})"), true, 400,
       wrap + "ext member \"org.example\" is not one this program records; it writes only "
              "\"quellmark.abx\" and \"quellmark.alignment\""},
      {"ext not an object", bodyWith(R"("abx")"), true, 400,
       wrap + "/ext: Value type not permitted by 'type' constraint.; "
              "/ext: Failed to validate against child schema #0.; "
              "/: Failed to validate against schema associated with property name 'ext'."},
      {"a trial naming SRC", bodyWith(R"({"quellmark.abx": {"trials": [{"x": "SRC", "answer": "A", "ms": 1}]}})"),
       true, 400,
       wrap + "/ext/quellmark.abx/trials/0/x: Failed to match against any enum values.; "
              "/ext/quellmark.abx/trials/0: Failed to validate against schema associated with property name 'x'.; "
              "/ext/quellmark.abx/trials: Failed to validate item #0 in array.; "
              "/ext/quellmark.abx: Failed to validate against schema associated with property name 'trials'.; "
              "/ext: Failed to validate against schema associated with property name 'quellmark.abx'."},
      {"abx without trials", bodyWith(R"({"quellmark.abx": {}})"), true, 400,
       wrap + "/ext/quellmark.abx: Missing required property 'correct'.; "
              "/ext/quellmark.abx: Missing required property 'p_value'.; "
              "/ext/quellmark.abx: Missing required property 'total'.; "
              "/ext/quellmark.abx: Missing required property 'trials'.; "
              "/ext/quellmark.abx: Failed to validate against a conditional schema set by if-then-else constraints."},
      {"alignment missing difference_heard",
       bodyWith(R"({"quellmark.alignment": {"compensated": false}})"), true, 400,
       wrap + "/ext/quellmark.alignment: Missing required property 'difference_heard'.; "
              "/ext: Failed to validate against schema associated with property name 'quellmark.alignment'.; "
              "/ext: Failed to validate against child schema #1.; "
              "/: Failed to validate against schema associated with property name 'ext'."},
  };
  // Every case gets a fresh session, with or without alignment estimates as the case asks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = conclude(c.body, session(c.session_alignment));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.text, c.expected);
  }
}

// The response's score keeps only correct, p_value and total of the one-run form, never the
// trials. conclusionResponse adds it beside the path with no registration member, because the
// Registration was never attempted.
TEST(RecordExt, TheSuccessResponseCarriesTheScore) {
  const Outcome scored =
      conclude(bodyWith(R"({"quellmark.abx": {"trials": )" + trials("11111111") + "}}"), session(true));
  ASSERT_TRUE(scored.abx.has_value());
  EXPECT_EQ(compactJson(*scored.abx), R"({"correct":8,"p_value":0.00390625,"total":8})");
  Conclusion conclusion;
  conclusion.path = "/r.json";
  conclusion.abx = scored.abx;
  EXPECT_EQ(compactJson(conclusionResponse(conclusion)),
            R"({"abx":{"correct":8,"p_value":0.00390625,"total":8},"path":"/r.json"})");

  // A body without ext, and one whose ext holds only alignment, both leave Conclusion.abx empty,
  // so the response carries no score.
  const Outcome unscored = conclude(R"({"result": {"preference": null}})", session(true));
  EXPECT_FALSE(unscored.abx.has_value());
  const Outcome aligned_only = conclude(
      bodyWith(R"({"quellmark.alignment": {"compensated": false, "difference_heard": false}})"), session(true));
  EXPECT_FALSE(aligned_only.abx.has_value());
}

// A run without "design". Its stopped_early is only a claim, which the server replaces by
// comparing the trials answered with the target.
std::string run(const std::string& pattern, int target, bool feedback, bool discarded, bool stopped_early_sent) {
  return R"({"target":)" + std::to_string(target) + R"(,"feedback":)" + (feedback ? "true" : "false") +
         R"(,"discarded":)" + (discarded ? "true" : "false") + R"(,"stopped_early":)" +
         (stopped_early_sent ? "true" : "false") + R"(,"trials":)" + trials(pattern) + "}";
}

// Every run is kept and scored; the run the summary stands on is the first
// that reached its target without feedback, whatever came before or after.
TEST(RecordExt, EveryRunIsScoredAndTheSummaryIsTheFirstCompleteRunWithoutFeedback) {
  struct Case {
    const char* name;
    std::vector<std::string> runs;
    std::vector<bool> stopped_early;  // as the server records it
    std::string response;             // compact "abx" of the response, or "absent"
  };
  // In the first case, run 1 is discarded but reached its target of 6, so it is chosen with 0 of 6
  // and p 1.0, and later runs are ignored. In the second, run 1 stopped at 5 of 16 despite its
  // claim, and run 2 reached 8 of 8 despite claiming it stopped, so run 2 stands: 4 of 8 gives p =
  // 163/256 = 0.63671875. In the third, run 1 showed each answer, so run 2's 1 of 2 (p 0.75)
  // stands.
  const Case cases[] = {
      {"discarded, stopped early, complete",
       {run("000000", 6, false, true, false), run("11111", 16, false, false, false),
        run("1111111111110000", 16, false, false, false)},
       {false, true, false},
       R"({"correct":0,"decision":"not significant","p":1.0,"p_value":1.0,"run":1,"total":6})"},
      {"a stopped run claiming to be complete is marked stopped early",
       {run("11111", 16, false, false, false), run("11110000", 8, false, false, true)},
       {true, false},
       R"({"correct":4,"decision":"not significant","p":0.63671875,"p_value":0.63671875,"run":2,"total":8})"},
      {"a run with each answer shown is passed over",
       {run("11111111", 8, true, false, false), run("10", 2, false, false, false)},
       {false, false},
       R"({"correct":1,"decision":"not significant","p":0.75,"p_value":0.75,"run":2,"total":2})"},
      {"only exploratory runs", {run("111", 4, false, false, false), run("1111", 4, true, false, false)},
       {true, false}, "absent"},
      {"no runs", {}, {}, "absent"},
  };
  // Joins the case's runs into one JSON array for the "runs" member.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string runs = "[";
    // Prefixes a comma to every run but the first.
    for (std::size_t i = 0; i < c.runs.size(); ++i) runs += (i ? "," : "") + c.runs[i];
    runs += "]";
    const Outcome outcome = conclude(bodyWith(R"({"quellmark.abx": {"runs": )" + runs + "}}"), session(false));
    // A refusal's message is printed if any of these runs fails validation.
    ASSERT_EQ(outcome.status, 200) << outcome.text;
    // Each recorded run must match summarizeTrials applied to the trials as sent. Only
    // stopped_early is the server's verdict, while discarded, feedback, target and trials come
    // back exactly as sent.
    const Json& recorded = outcome.record["ext"]["quellmark.abx"]["runs"];
    ASSERT_EQ(recorded.size(), c.runs.size());
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      const Json sent = Json::parse(c.runs[i]);
      const auto expected = summarizeTrials(sent["trials"]);
      EXPECT_EQ(recorded[i]["correct"], expected->correct);
      EXPECT_EQ(recorded[i]["total"], expected->total);
      EXPECT_EQ(recorded[i]["p_value"], expected->p_value);
      EXPECT_EQ(recorded[i]["stopped_early"], bool(c.stopped_early[i]));
      EXPECT_EQ(recorded[i]["discarded"], sent["discarded"]);
      EXPECT_EQ(recorded[i]["feedback"], sent["feedback"]);
      EXPECT_EQ(recorded[i]["target"], sent["target"]);
      EXPECT_EQ(recorded[i]["trials"], sent["trials"]);
    }
    EXPECT_EQ(outcome.abx ? compactJson(*outcome.abx) : "absent", c.response);
  }
}

// A run with a design whose target of 1 and stopped_early of false are deliberately wrong; the
// design test checks that both come back derived from the design and the trials. more is spliced
// in after the trials, for members such as design_changes.
std::string designed(const std::string& pattern, const std::string& design, const std::string& more = "") {
  return R"({"target":1,"feedback":false,"discarded":false,"stopped_early":false,"design":)" + design +
         R"(,"trials":)" + trials(pattern) + more + "}";
}

// A fixed design of 16 trials and a sequential one of at most 32, both at alpha 0.05.
const std::string kFixed16 = R"({"kind":"fixed","trials":16,"alpha":0.05})";
const std::string kSequential32 = R"({"kind":"sequential","max_trials":32,"alpha":0.05,"p1":0.7})";

// The decision follows the declared design: a run that ends as its design
// says decides at the design's alpha, any other is exploratory.
TEST(RecordExt, TheDesignDecidesTheRun) {
  struct Case {
    const char* name;
    std::string run;
    std::string decision;
    Json p;
    bool stopped_early;
  };
  // Fixed: 12 of 16 gives p 0.0384 < 0.05, which is significant. 11 of 16 gives 6885/65536 =
  // 0.105, which is not. Stopping at 10 of 16 is exploratory, with p null. Sequential: nine right
  // in nine trials meets the upper boundary with p 2^-9, and four wrong meets the lower boundary.
  // Answering past a boundary, stopping between them, or showing answers all make a run
  // exploratory. A design change at trial 3 does so too, even to the same design. A run without a
  // design is judged as a fixed run of its target.
  const Case cases[] = {
      {"fixed, all trials, 12 of 16", designed("1111111111110000", kFixed16), "significant", 0.0384063720703125,
       false},
      {"fixed, all trials, 11 of 16", designed("1111111111100000", kFixed16), "not significant",
       0.10505676269531250, false},
      {"fixed, stopped at 9 of 10", designed("1111111110", kFixed16), "exploratory", nullptr, true},
      {"sequential, nine right: the upper boundary", designed("111111111", kSequential32), "significant",
       std::ldexp(1.0, -9), true},
      {"sequential, four wrong: the lower boundary", designed("0000", kSequential32), "not significant", 1.0, true},
      {"sequential, answered past a boundary", designed("1111111111", kSequential32), "exploratory", nullptr, true},
      {"sequential, stopped between the boundaries", designed("11110", kSequential32), "exploratory", nullptr,
       true},
      {"sequential, each answer shown",
       R"({"target":32,"feedback":true,"discarded":false,"stopped_early":false,"design":)" + kSequential32 +
           R"(,"trials":)" + trials("111111111") + "}",
       "exploratory", nullptr, true},
      {"design changed after the first trial",
       designed("1111111111110000", kFixed16, R"(,"design_changes":[{"trial":3,"design":)" + kFixed16 + "}]"),
       "exploratory", nullptr, false},
      {"no design sent: a fixed run of its target", run("1111111111110000", 16, false, false, false), "significant",
       0.0384063720703125, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome =
        conclude(bodyWith(R"({"quellmark.abx": {"runs": [)" + c.run + "]}}"), session(false));
    ASSERT_EQ(outcome.status, 200) << outcome.text;
    const Json& recorded = outcome.record["ext"]["quellmark.abx"]["runs"][0];
    EXPECT_EQ(recorded["decision"], c.decision);
    EXPECT_EQ(recorded["p"], c.p);
    EXPECT_EQ(recorded["stopped_early"], c.stopped_early);
    // Every run scored against a design, including exploratory ones, names the d' model.
    EXPECT_EQ(recorded["d_prime_model"], "abx-independent-observation");
    // The target comes back as the design's trial count, 16 or 32, whatever the run sent.
    EXPECT_EQ(recorded["target"], recorded["design"].contains("trials") ? recorded["design"]["trials"]
                                                                         : recorded["design"]["max_trials"]);
    // Boundaries appear, in the design or on the run, exactly when the design is sequential.
    EXPECT_EQ(recorded["design"].contains("boundaries") || recorded.contains("boundaries"),
              recorded["design"]["kind"] == "sequential");
  }
}

TEST(RecordExt, ARunCarriesItsEffectSizeAndPower) {
  const std::string listened =
      R"({"answer":"A","ms":5100,"x":"A","listened_ms":{"A":1200,"B":900,"X":3000},"switches":4,)"
      R"("loop":{"start_ms":1000,"end_ms":3000}})";
  // The listened trial (x A answered A) is right, and the pattern's substr(1) drops the opening
  // bracket so its 11 right and 4 wrong follow it. That gives 12 of 16.
  const std::string sent = "[" + listened + "," + trials("111111111110000").substr(1);  // 12 of 16
  const Outcome outcome = conclude(
      bodyWith(R"({"quellmark.abx": {"runs": [{"target":16,"feedback":false,"discarded":false,"stopped_early":true,)"
               R"("design":)" + kFixed16 + R"(,"trials":)" + sent + "}]}}"),
      session(false));
  ASSERT_EQ(outcome.status, 200) << outcome.text;
  const Json& run = outcome.record["ext"]["quellmark.abx"]["runs"][0];
  // Extra trial members such as listened_ms, switches and loop pass through untouched.
  EXPECT_EQ(run["trials"][0]["listened_ms"]["X"], 3000);
  EXPECT_EQ(run["trials"][0]["switches"], 4);
  EXPECT_EQ(run["trials"][0]["loop"]["end_ms"], 3000);
  // Sent as stopped early, but all 16 trials were answered, so the server records false.
  EXPECT_EQ(run["stopped_early"], false);
  EXPECT_EQ(run["design"], Json::parse(kFixed16));
  // 12 of 16: Clopper-Pearson [0.4762, 0.9273], d' 1.790 [0, 3.105]; the
  // design finds a listener right 70 % of the time with probability 0.4499.
  EXPECT_NEAR(run["ci95"][0].get<double>(), 0.4762291801038727, 1e-12);
  EXPECT_NEAR(run["ci95"][1].get<double>(), 0.9273379617471178, 1e-12);
  EXPECT_NEAR(run["d_prime"].get<double>(), 1.790434288894348, 1e-9);
  EXPECT_EQ(run["d_prime_ci95"][0], 0.0);
  EXPECT_NEAR(run["d_prime_ci95"][1].get<double>(), 3.104698429428676, 1e-9);
  // Power comes as three entries, and the middle one is for p1 0.7.
  ASSERT_EQ(run["power"].size(), 3u);
  EXPECT_EQ(run["power"][1]["p1"], 0.7);
  EXPECT_NEAR(run["power"][1]["power"].get<double>(), 0.4499041198249044, 1e-12);
  EXPECT_FALSE(run.contains("boundaries"));

  // A sequential run decided at nine right of nine, used to check the boundaries it records.
  const Outcome sequential =
      conclude(bodyWith(R"({"quellmark.abx": {"runs": [)" + designed("111111111", kSequential32) + "]}}"),
               session(false));
  ASSERT_EQ(sequential.status, 200) << sequential.text;
  const Json& stopped = sequential.record["ext"]["quellmark.abx"]["runs"][0];
  EXPECT_EQ(stopped["design"]["method"], "truncated-sprt");
  // There is one boundary entry per possible trial. Nine right is the earliest upper stop, so
  // entry 7 is null. Four answers with none right is a lower stop.
  EXPECT_EQ(stopped["boundaries"]["upper"].size(), 32u);
  EXPECT_EQ(stopped["boundaries"]["upper"][8], 9);
  EXPECT_EQ(stopped["boundaries"]["upper"][7], nullptr);
  EXPECT_EQ(stopped["boundaries"]["lower"][3], 0);
  EXPECT_EQ(stopped["d_prime_ci95"][1], nullptr) << "a perfect run's d' has no upper bound";
  // The response names the run (1-based) and copies the decision, and p equals p_value here at
  // 2^-9.
  EXPECT_EQ(compactJson(*sequential.abx),
            R"({"correct":9,"decision":"significant","p":0.001953125,"p_value":0.001953125,"run":1,"total":9})");
}

TEST(RecordExt, RunsAreRefusedWhenIncompleteOrMixedWithTheOneRunForm) {
  const std::string wrap = "record does not conform to the schema: ";
  struct Case {
    const char* name;
    std::string abx;
    std::string error;  // one of the validator's messages
  };
  // Each error is found by substring, because the validator joins several messages. The text must
  // still start with the schema wrapper. A target below 1, runs beside one run's trials, and a
  // listened time for an unknown lane are refused by the schema. A max_trials of 51 gives a design
  // the server computes nothing for, so the required decision is missing.
  const Case cases[] = {
      {"a run without its target", R"({"runs": [{"feedback": false, "discarded": false, "trials": []}]})",
       "/ext/quellmark.abx/runs/0: Missing required property 'target'."},
      {"a target of zero", R"({"runs": [)" + run("1", 0, false, false, false) + "]}",
       "/ext/quellmark.abx/runs/0/target: Expected number greater than or equal to 1."},
      {"runs beside one run's trials", R"({"runs": [], "trials": []})",
       "/ext/quellmark.abx: Target should not validate against schema specified in 'not' constraint."},
      {"a design this program does not run",
       R"({"runs": [)" + designed("1", R"({"kind":"sequential","max_trials":51,"alpha":0.05,"p1":0.7})") + "]}",
       // Without a design it runs, the server computes nothing for the run.
       "/ext/quellmark.abx/runs/0: Missing required property 'decision'."},
      {"a trial with an unknown lane's time",
       R"({"runs": [{"target":1,"feedback":false,"discarded":false,"stopped_early":false,"trials":[)"
       R"({"x":"A","answer":"A","ms":1,"listened_ms":{"SRC":1}}]}]})",
       "/ext/quellmark.abx/runs/0/trials/0/listened_ms: Object contains a property that could not be validated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = conclude(bodyWith(R"({"quellmark.abx": )" + c.abx + "}"), session(false));
    EXPECT_EQ(outcome.status, 400);
    // rfind from position 0 is a prefix test: it returns 0 only when the text starts with wrap.
    EXPECT_EQ(outcome.text.rfind(wrap, 0), 0u) << outcome.text;
    EXPECT_NE(outcome.text.find(c.error), std::string::npos) << outcome.text;
  }
}

// A blind session keeps the trials' A and B labels as sent and writes the session's pairs into the
// record. It also returns the pairs in Conclusion.alignment, which the open session in the last
// check does not.
TEST(RecordExt, BlindSessionsKeepTheBlindLabels) {
  const Outcome outcome = conclude(
      bodyWith(R"({"quellmark.abx": {"trials": )" + trials("01") + R"(},
                   "quellmark.alignment": {"compensated": true, "difference_heard": true}})"),
      session(true, /*blind=*/true));
  ASSERT_EQ(outcome.status, 200) << outcome.text;
  EXPECT_EQ(outcome.record["mode"], "ab-blind-randomized");
  EXPECT_EQ(compactJson(outcome.record["ext"]["quellmark.abx"]["trials"]), trials("01"));
  EXPECT_EQ(compactJson(outcome.record["ext"]["quellmark.alignment"]["pairs"]), kPairs);
  // The pairs the blind session document withheld come with the reveal.
  ASSERT_TRUE(outcome.alignment.has_value());
  EXPECT_EQ(compactJson(*outcome.alignment), kPairs);
  EXPECT_FALSE(conclude(bodyWith("{}"), session(true)).alignment.has_value()) << "an open session has them already";
}

// Records this program concludes with every extension, checked by Ajv.
TEST(RecordExt, AjvAcceptsTheRecordsWithExtensions) {
  // Skips rather than fails when the Ajv modules are not installed, so the other tests run without
  // Node.
  if (!test::ajvAvailable())
    GTEST_SKIP() << "tests/schema/node_modules is missing; run `npm ci` in tests/schema "
                    "to cross-check the records against Ajv";
  // The bodies cover the one-run form, an empty run, discarded, short and feedback runs, alignment
  // beside abx, a body without ext, and runs with sequential, changed and empty fixed designs.
  const std::string bodies[] = {
      bodyWith(R"({"quellmark.abx": {"trials": )" + trials("1111111111110000") + "}}"),
      bodyWith(R"({"quellmark.abx": {"trials": []}})"),
      bodyWith(R"({"quellmark.abx": {"runs": [)" + run("000000", 6, false, true, false) + "," +
               run("11111", 16, false, false, false) + "," + run("1111111111110000", 16, true, false, false) +
               "]}}"),
      bodyWith(R"({"quellmark.alignment": {"compensated": true, "difference_heard": false},
                   "quellmark.abx": {"trials": )" + trials("1010") + "}}"),
      R"({"result": {"preference": "A", "confidence": 2}})",
      bodyWith(R"({"quellmark.abx": {"runs": [)" + designed("111111111", kSequential32) + "," +
               designed("1111111111110000", kFixed16,
                        R"(,"design_changes":[{"trial":3,"design":)" + kSequential32 + "}]") +
               "," + designed("", kFixed16) + "]}}"),
  };
  Json records = Json::array();
  for (const auto& body : bodies) {
    const Outcome outcome = conclude(body, session(true));
    ASSERT_EQ(outcome.status, 200) << outcome.text;
    records.push_back(outcome.record);
  }
  // All records go to Ajv as one JSON array, and the expected output is one "valid" line per
  // record, six in all.
  auto run = test::ajvVerdicts(std::string(embeddedRecordSchema()), records.dump());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "valid\nvalid\nvalid\nvalid\nvalid\nvalid\n");
  // Ajv recomputes nothing; check the score against the independent sum.
  EXPECT_EQ(records[0]["ext"]["quellmark.abx"]["p_value"], 0.0384063720703125);
}

}  // namespace
}  // namespace qm
