/*
 * Tests checkRecord's ABX checks against records built in place. Runs are made from answer
 * patterns, scored with binomialTail, or completed with runFigures the way the server writes them.
 * Each case wraps its run in a record holding only ext, so the schema check always fails. The test
 * asserts which runs agree and whether a summary was recomputed. It also asserts which figure
 * members are reported as differing, and in what order.
 */
#include "review/record_check.h"

#include <gtest/gtest.h>

#include "record/abx_run_figures.h"
#include "record/record.h"
#include "record/schema_validator.h"

namespace qm {
namespace {

// The right answers come first, then the wrong ones, every trial with x "A" and ms 5: trials(12,
// 4) gives 16 trials whose first 12 answer "A".
Json trials(int right, int wrong) {
  Json out = Json::array();
  for (int i = 0; i < right + wrong; ++i) out.push_back({{"x", "A"}, {"answer", i < right ? "A" : "B"}, {"ms", 5}});
  return out;
}

TEST(RecordCheck, EachAbxRunIsRecomputedFromItsTrialsAlone) {
  auto validator = RecordValidator::compile(embeddedRecordSchema());
  ASSERT_TRUE(validator);
  struct Case {
    const char* name;
    Json run;
    bool agrees;
    bool recomputed;
  };
  // Computed once, so every "as written" case holds the very double checkRun recomputes; the
  // last-bit case moves it to the next double toward 1.0 and must disagree.
  const Json p_12_16 = binomialTail(12, 16);
  const Case cases[] = {
      {"as the server writes it", {{"trials", trials(12, 4)}, {"correct", 12}, {"total", 16}, {"p_value", p_12_16}}, true, true},
      {"members a later run keeps are left alone",
       {{"trials", trials(12, 4)}, {"correct", 12}, {"total", 16}, {"p_value", p_12_16}, {"target", 16},
        {"stopped_early", false}, {"feedback", true}, {"discarded", false}},
       true, true},
      {"a count written as 12.0", {{"trials", trials(12, 4)}, {"correct", 12.0}, {"total", 16}, {"p_value", p_12_16}}, true, true},
      {"a forged count", {{"trials", trials(12, 4)}, {"correct", 13}, {"total", 16}, {"p_value", p_12_16}}, false, true},
      {"a p-value off in the last bit",
       {{"trials", trials(12, 4)}, {"correct", 12}, {"total", 16}, {"p_value", std::nextafter(p_12_16.get<double>(), 1.0)}},
       false, true},
      {"counts missing", {{"trials", trials(12, 4)}}, false, true},
      {"no trials", {{"correct", 0}, {"total", 0}, {"p_value", 1.0}}, false, false},
      {"more trials than are counted", {{"trials", trials(1001, 0)}, {"correct", 1001}, {"total", 1001}, {"p_value", 0.0}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The run sits directly under quellmark.abx with no runs list, so abxRuns treats it as the
    // single run numbered 1.
    const Json record = {{"ext", {{"quellmark.abx", c.run}}}};
    const RecordChecks checks = checkRecord(record, **validator);
    ASSERT_EQ(checks.abx.size(), 1u);
    EXPECT_EQ(checks.abx[0].run, 1u);
    EXPECT_EQ(checks.abx[0].agrees, c.agrees);
    EXPECT_EQ(checks.abx[0].recomputed.has_value(), c.recomputed);
    // Every case fails validation, which shows the ABX check runs regardless of validity.
    EXPECT_TRUE(checks.invalid.has_value()) << "the record lacks every required member";
  }
}

TEST(RecordCheck, EveryListedRunIsRecomputedInOrder) {
  auto validator = RecordValidator::compile(embeddedRecordSchema());
  ASSERT_TRUE(validator);
  // Total, p_value and stopped_early always follow from right + wrong against target 16; only
  // correct can be given a false value.
  const auto scored = [](int right, int wrong, Json correct) {
    return Json{{"target", 16}, {"stopped_early", right + wrong < 16}, {"feedback", false}, {"discarded", false},
                {"trials", trials(right, wrong)}, {"correct", correct}, {"total", right + wrong},
                {"p_value", binomialTail(right, right + wrong)}};
  };
  // The runs are 0 of 6 recorded as 0, 5 of 5 recorded as 6, and 12 of 16 recorded as 12. Only the
  // second's recorded count differs from its trials. None has a design, so only stopped_early is
  // compared beyond the score, and it matches in all three.
  const Json record = {{"ext", {{"quellmark.abx", {{"runs", {scored(0, 6, 0), scored(5, 0, 6), scored(12, 4, 12)}}}}}}};
  const RecordChecks checks = checkRecord(record, **validator);
  ASSERT_EQ(checks.abx.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(checks.abx[i].run, i + 1);
    ASSERT_TRUE(checks.abx[i].recomputed.has_value());
    EXPECT_EQ(checks.abx[i].agrees, i != 1) << "the second run's count is forged";
  }
  EXPECT_EQ(checks.abx[2].recomputed->correct, 12u);
}

// A run as the server writes it: what the page sends, and runFigures.
Json written(Json run) {
  // The run needs a design runFigures can read; update overwrites any member of the same name with
  // the computed figure.
  run.update(*runFigures(run));
  return run;
}

// Each '1' is a correct answer and any other character a wrong one: "1111111110" is 9 right and
// then 1 wrong.
Json pattern(const std::string& answers) {
  Json out = Json::array();
  for (char answer : answers) out.push_back({{"x", "A"}, {"answer", answer == '1' ? "A" : "B"}, {"ms", 5}});
  return out;
}

TEST(RecordCheck, EveryFigureOfADesignedRunIsRecomputed) {
  auto validator = RecordValidator::compile(embeddedRecordSchema());
  ASSERT_TRUE(validator);
  const Json sequential = {{"kind", "sequential"}, {"max_trials", 32}, {"alpha", 0.05}, {"p1", 0.7}};
  const Json fixed = {{"kind", "fixed"}, {"trials", 16}, {"alpha", 0.05}};
  const auto sent = [](const Json& design, const std::string& answers) {
    return Json{{"design", design}, {"feedback", false}, {"discarded", false}, {"trials", pattern(answers)}};
  };
  // The fixed design declares 16 trials but only 10 are answered, so the written run has
  // stopped_early true and decision exploratory, as asserted at the end.
  const Json stopped = written(sent(fixed, "1111111110"));  // 9 of 10: stopped short, exploratory
  const Json boundary = written(sent(sequential, "111111111"));
  struct Case {
    const char* name;
    Json run;
    std::vector<std::string> differing;
  };
  const auto edited = [](Json run, const char* member, Json value) {
    run[member] = std::move(value);
    return run;
  };
  // Declaring 10 trials after the run changes the recomputed target, stopped_early, decision, p
  // and power, listed in kRunFigureNames order.
  Json fewer_trials = stopped;
  fewer_trials["design"]["trials"] = 10;  // as if 10 had been declared
  // Without design this becomes a pre-design run; the written target of 16 and stopped_early true
  // remain, so only an edit to stopped_early differs.
  Json no_design = stopped;
  no_design.erase("design");
  const Case cases[] = {
      {"a fixed run as written", stopped, {}},
      {"a sequential run as written", boundary, {}},
      {"stopped_early edited from true to false", edited(stopped, "stopped_early", false), {"stopped_early"}},
      {"an exploratory run called significant", edited(stopped, "decision", "significant"), {"decision"}},
      {"a p-value claimed for it", edited(stopped, "p", 0.0107421875), {"p"}},
      {"an interval narrowed", edited(stopped, "ci95", Json::array({0.6, 0.99})), {"ci95"}},
      {"d' edited", edited(boundary, "d_prime", 3.0), {"d_prime"}},
      {"another model named", edited(boundary, "d_prime_model", "abx-differencing"), {"d_prime_model"}},
      {"power edited", edited(boundary, "power", Json::array()), {"power"}},
      {"a boundary moved", [&] { Json run = boundary; run["boundaries"]["upper"][7] = 8; return run; }(),
       {"boundaries"}},
      {"the design rewritten after the run", fewer_trials,
       {"target", "stopped_early", "decision", "p", "power"}},
      {"a design this program does not run", edited(stopped, "design", Json{{"kind", "bayesian"}}), {"design"}},
      {"a run from before designs", no_design, {}},
      {"a run from before designs, stopped_early edited", edited(no_design, "stopped_early", false),
       {"stopped_early"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json record = {{"ext", {{"quellmark.abx", {{"runs", {c.run}}}}}}};
    const RecordChecks checks = checkRecord(record, **validator);
    ASSERT_EQ(checks.abx.size(), 1u);
    std::vector<std::string> differing;
    for (const auto& difference : checks.abx[0].differences) differing.push_back(difference.member);
    EXPECT_EQ(differing, c.differing);
    // No case edits correct, total or p_value, so the score always agrees and agrees depends only
    // on the figure differences.
    EXPECT_TRUE(checks.abx[0].score_agrees);
    EXPECT_EQ(checks.abx[0].agrees, c.differing.empty());
  }
  // These confirm the built runs are what the case names say: the fixed run stopped short and
  // exploratory, the sequential one significant.
  EXPECT_EQ(stopped["stopped_early"], true);
  EXPECT_EQ(stopped["decision"], "exploratory");
  EXPECT_EQ(boundary["decision"], "significant");
}

}  // namespace
}  // namespace qm
