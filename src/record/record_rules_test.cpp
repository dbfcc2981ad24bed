/*
 * Drives recordRuleViolation through a table of cases. Each case starts from a fresh copy of a
 * record that keeps every rule, applies one edit, and compares the returned message, or nullopt,
 * with the expected text. The cases cover each rule, the order in which the rules are judged,
 * labels taken from the record itself, and members of the wrong shape being passed over.
 */
#include "record/record_rules.h"

#include <functional>

#include <gtest/gtest.h>

namespace qm {
namespace {

// The members the rules read, as the conclusion writes them.
Json keptRecord() {
  // Passes every rule, and its alignment pairs use both labels and SRC, so each edit can break
  // exactly one rule.
  return Json::parse(R"({
    "candidates": [{"label": "A", "path": "/music/a.flac"}, {"label": "B", "path": "/music/b.wav"}],
    "result": {"preference": "B", "confidence": 4},
    "observations": [{"at": "2026-12-14T09:36:00Z", "text": "a", "candidate": "A"},
                     {"at": "2026-12-14T09:36:01Z", "text": "general"}],
    "ext": {"quellmark.abx": {"trials": []},
            "quellmark.alignment": {"compensated": false, "difference_heard": false,
                                    "pairs": [{"lane": "B", "reference": "A"},
                                              {"lane": "A", "reference": "SRC"}]}}
  })");
}

TEST(RecordRules, EachRuleIsKeptOrNamedWithItsMessage) {
  struct Case {
    const char* name;
    // A null edit leaves the baseline unchanged, for the cases that expect it to pass.
    std::function<void(Json&)> edit;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"as the conclusion writes it", nullptr, std::nullopt},
      {"no preference", [](Json& r) { r["result"]["preference"] = nullptr; }, std::nullopt},
      {"no ext", [](Json& r) { r.erase("ext"); }, std::nullopt},
      {"a preference for no candidate", [](Json& r) { r["result"]["preference"] = "C"; },
       R"(result.preference must be null or one of the candidate labels ["A", "B"], got "C")"},
      {"a preference that is no text", [](Json& r) { r["result"]["preference"] = 1; },
       R"(result.preference must be null or one of the candidate labels ["A", "B"], got 1)"},
      {"the labels are the record's own", [](Json& r) { r["candidates"][1]["label"] = "say \"B\""; },
       R"(result.preference must be null or one of the candidate labels ["A", "say \"B\""], got "B")"},
      {"an observation of the source lane", [](Json& r) { r["observations"][1]["candidate"] = "SRC"; },
       R"(observations[1].candidate must be one of the candidate labels ["A", "B"], got "SRC")"},
      {"an observation of no lane", [](Json& r) { r["observations"][0]["candidate"] = nullptr; },
       R"(observations[0].candidate must be one of the candidate labels ["A", "B"], got null)"},
      {"the verdict is judged before the observations",
       [](Json& r) {
         // Both the preference and an observation are broken, but only the preference is reported
         // because it is judged first.
         r["result"]["preference"] = "C";
         r["observations"][0]["candidate"] = "D";
       },
       R"(result.preference must be null or one of the candidate labels ["A", "B"], got "C")"},
      {"another tool's extension", [](Json& r) { r["ext"]["org.example"] = true; },
       "ext member \"org.example\" is not one this program records; it writes only "
       "\"quellmark.abx\" and \"quellmark.alignment\""},
      {"an alignment pair of no lane",
       [](Json& r) { r["ext"]["quellmark.alignment"]["pairs"][1]["lane"] = "C"; },
       R"(ext.quellmark.alignment.pairs[1].lane must be one of the lanes ["A", "B", "SRC"], got "C")"},
      {"an alignment pair against no lane",
       [](Json& r) { r["ext"]["quellmark.alignment"]["pairs"][0]["reference"] = 0; },
       R"(ext.quellmark.alignment.pairs[0].reference must be one of the lanes ["A", "B", "SRC"], got 0)"},
      {"shapes the schema refuses are passed over",
       [](Json& r) {
         // A string "candidates" yields no labels, so the unchanged preference "B" fails against
         // an empty list; the object "observations" and numeric "pairs" are skipped.
         r["candidates"] = "A";
         r["observations"] = Json::object();
         r["ext"]["quellmark.alignment"]["pairs"] = 2;
       },
       R"(result.preference must be null or one of the candidate labels [], got "B")"},
      {"a record that is no object", [](Json& r) { r = Json::array({1}); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt per case so one case's edit cannot leak into the next; SCOPED_TRACE names the
    // failing case.
    Json record = keptRecord();
    if (c.edit) c.edit(record);
    EXPECT_EQ(recordRuleViolation(record), c.expected);
  }
}

}  // namespace
}  // namespace qm
