#include "review/record_check.h"

#include <gtest/gtest.h>

#include "record/record.h"
#include "record/schema_validator.h"

namespace qm {
namespace {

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
    const Json record = {{"ext", {{"quellmark.abx", c.run}}}};
    const RecordChecks checks = checkRecord(record, **validator);
    ASSERT_EQ(checks.abx.size(), 1u);
    EXPECT_EQ(checks.abx[0].run, 1u);
    EXPECT_EQ(checks.abx[0].agrees, c.agrees);
    EXPECT_EQ(checks.abx[0].recomputed.has_value(), c.recomputed);
    EXPECT_TRUE(checks.invalid.has_value()) << "the record lacks every required member";
  }
}

TEST(RecordCheck, EveryListedRunIsRecomputedInOrder) {
  auto validator = RecordValidator::compile(embeddedRecordSchema());
  ASSERT_TRUE(validator);
  const auto scored = [](int right, int wrong, Json correct) {
    return Json{{"target", 16}, {"stopped_early", right + wrong < 16}, {"feedback", false}, {"discarded", false},
                {"trials", trials(right, wrong)}, {"correct", correct}, {"total", right + wrong},
                {"p_value", binomialTail(right, right + wrong)}};
  };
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

}  // namespace
}  // namespace qm
