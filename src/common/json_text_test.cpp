/*
 * Tests the JSON writer and the timestamp helper against exact expected text: the number form of
 * doubles, the member order and layout of compact and pretty output, the fallback for non-finite
 * values, and UTC formatting to the second.
 */
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/timestamp.h"

namespace qm {
namespace {

TEST(JsonText, DoublesUseTheShortestRoundTripFormWithAFraction) {
  struct Case {
    double value;
    const char* expected;
  };
  // 1e-7 and 1e21 exercise the exponent cleanup (to_chars writes e-07 and e+21), -0.0 keeps its
  // sign and gains .0, and 123456789012345680.0 stays in fixed form because that form is shorter.
  const Case cases[] = {
      {1000.0, "1000.0"},  {0.1, "0.1"},       {1e-7, "1e-7"},
      {-0.0, "-0.0"},      {3000.0, "3000.0"}, {0.020833333333333332, "0.020833333333333332"},
      {-23.0, "-23.0"},    {1e21, "1e21"},    {123456789012345680.0, "123456789012345680.0"},
      {-2.5e-10, "-2.5e-10"}, {1e100, "1e100"}, {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatDouble(c.value), c.expected);
    // Each expected string must also read back to the same double, so no digits are lost.
    EXPECT_EQ(std::stod(formatDouble(c.value)), c.value);
  }
}

TEST(JsonText, CompactAndPrettyFormsSortMembersAndKeepIntegersAndUtf8) {
  Json value = {{"zeta", 1},
                {"alpha", Json::array()},
                {"mid", {{"b", 2.0}, {"a", "é ✓"}}},
                {"big", 18446744073709551615ULL},
                {"empty", Json::object()},
                {"list", {1, -2, 0.5}}};
  // Members come out sorted though inserted unsorted, the largest uint64 stays an integer, 2.0
  // keeps its fraction while 1 does not, and non-ASCII text is written as raw UTF-8.
  EXPECT_EQ(compactJson(value),
            "{\"alpha\":[],\"big\":18446744073709551615,\"empty\":{},\"list\":[1,-2,0.5],"
            "\"mid\":{\"a\":\"é ✓\",\"b\":2.0},\"zeta\":1}");
  EXPECT_EQ(prettyJson(value),
            "{\n"
            "  \"alpha\": [],\n"
            "  \"big\": 18446744073709551615,\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    -2,\n"
            "    0.5\n"
            "  ],\n"
            "  \"mid\": {\n"
            "    \"a\": \"é ✓\",\n"
            "    \"b\": 2.0\n"
            "  },\n"
            "  \"zeta\": 1\n"
            "}");
}

TEST(JsonText, NonFiniteValuesFollowTheCallersRule) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(compactJson(finiteOr(-inf, nullptr)), "null");
  EXPECT_EQ(compactJson(finiteOr(std::nan(""), 0.0)), "0.0");
  EXPECT_EQ(compactJson(finiteOr(-14.5, nullptr)), "-14.5");
}

TEST(Timestamp, UtcToTheWholeSecond) {
  using namespace std::chrono;
  const auto when = sys_days{year{2026} / 12 / 14} + hours{9} + minutes{35} + seconds{7} + milliseconds{999};
  // The 999 milliseconds are dropped, not rounded up to :08.
  EXPECT_EQ(utcTimestamp(when), "2026-12-14T09:35:07Z");
  EXPECT_EQ(utcTimestamp(system_clock::time_point{}), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace qm
