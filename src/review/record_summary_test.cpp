/*
 * Checks that summarizeRecord, summaryText and summaryMarkdown cope with hostile or malformed
 * records. Each case builds a record as Json, summarises it once and renders it twice: as
 * uncoloured terminal text and as Markdown. Every expected fragment must appear in its rendering,
 * and neither rendering may contain an escape byte.
 */
#include "review/record_summary.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(RecordSummary, WhateverARecordHoldsIsShownWithoutControlsOrMarkup) {
  struct Case {
    const char* name;
    Json record;
    std::vector<std::string> in_text;
    std::vector<std::string> in_markdown;
  };
  // In the first case the escape byte becomes U+FFFD in both forms. The line break splits the
  // terminal text but becomes <br> in Markdown, where [, | and * are backslash-escaped. The second
  // case expects fallbacks such as "no preference", "no score" and an empty reference name. The
  // third expects lag -1 sample and -0.0208 ms to read as "1 sample (0.0 ms) earlier", and
  // compensated false with difference_heard true to read as "compensation not used, Δ heard".
  const Case cases[] = {
      {"text that would draw on the terminal or break the table",
       {{"mode", "ab"},
        {"result", {{"preference", nullptr}}},
        {"observations", {{{"at", "2026-12-14T09:36:02Z"}, {"text", "loud\x1b[2J | *bold*\nnext line"}}}}},
       {"loud\xEF\xBF\xBD[2J | *bold*\n", "next line"},
       {"loud\xEF\xBF\xBD\\[2J \\| \\*bold\\*<br>next line"}},
      {"members of the wrong type are left out",
       {{"mode", 7}, {"candidates", "A and B"}, {"result", {{"preference", 3}, {"confidence", "high"}}},
        {"loops", {{{"start_ms", -5}, {"end_ms", "x"}}}}, {"observations", {1, 2}},
        {"ext", {{"quellmark.abx", {{"trials", "none"}, {"correct", -1}}}, {"quellmark.alignment", {{"pairs", {{{"lane", "B"}}}}}}}}},
       {"Verdict  no preference", "run 1  no score", "B against : no estimate"},
       {"**No preference**", "- Run 1: no score"}},
      {"an unclear alignment and a clear one",
       {{"ext", {{"quellmark.alignment",
                  {{"pairs", {{{"lane", "B"}, {"reference", "A"}, {"unclear", "periodic"}},
                              {{"lane", "SRC"}, {"reference", "A"}, {"lag_samples", -1}, {"lag_ms", -0.0208},
                               {"polarity", 1}, {"correlation", 0.9}}}},
                   {"compensated", false}, {"difference_heard", true}}}}}},
       {"B against A: no clear alignment (periodic)", "SRC is 1 sample (0.0 ms) earlier than A",
        "compensation not used, Δ heard"},
       {"- SRC is 1 sample (0.0 ms) earlier than A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordSummary summary = summarizeRecord(c.record);
    // Colour::Off is used, so any escape byte found by the last two checks can only have come from
    // the record.
    const std::string text = summaryText(summary, Colour::Off);
    const std::string markdown = summaryMarkdown(summary);
    for (const auto& part : c.in_text) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    for (const auto& part : c.in_markdown) EXPECT_NE(markdown.find(part), std::string::npos) << part << "\n" << markdown;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(markdown.find('\x1b'), std::string::npos);
  }
}

}  // namespace
}  // namespace qm
