/*
 * Table-driven gtest cases pin down the RFC 3339 checker declared in schema_formats.h: the mapping
 * between schema "format" names and TextFormat in both directions, and which texts conformsTo
 * accepts for each of the three formats. Each row carries a name that SCOPED_TRACE attaches to any
 * failure inside the loop, so a failed expectation points at the row rather than at the shared
 * loop body.
 */
#include "record/schema_formats.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

// Only the three exact lower-case names map to a format; a differently cased name, an unrelated
// format such as "email" and the empty name all give nullopt, which is how the validator decides
// which formats it leaves to valijson.
TEST(SchemaFormats, NamesTheFormatsOfRfc3339) {
  struct Case {
    const char* name;
    std::optional<TextFormat> expected;
  };
  const Case cases[] = {
      {"date-time", TextFormat::DateTime}, {"date", TextFormat::Date}, {"time", TextFormat::Time},
      {"Date-Time", std::nullopt},         {"email", std::nullopt},    {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textFormatNamed(c.name), c.expected);
    // The reverse lookup is checked only for rows that name a format, so the round trip name to
    // format to name must give back the same spelling.
    if (c.expected) {
      EXPECT_EQ(textFormatName(*c.expected), c.name);
    }
  }
}

TEST(SchemaFormats, DateTimesAreExactlyThoseOfRfc3339) {
  struct Case {
    const char* name;
    std::string text;
    bool expected;
  };
  // The leap-second rows check the UTC minute after removing the offset: "00:59:60+01:00" is
  // 23:59:60 UTC and passes, while "23:59:60+01:00" is 22:59 UTC and fails. The leap-year rows
  // follow the century rule: 2000 passes because it divides by 400, and 1900 fails because it
  // divides by 100 but not 400. The NUL row builds its std::string with an explicit length of 21,
  // so the NUL sits inside the text instead of ending the literal.
  const Case cases[] = {
      {"what the workbench sends", "2026-12-14T09:36:02.120Z", true},
      {"whole seconds", "2026-12-14T09:36:02Z", true},
      {"lower-case t and z", "2026-12-14t09:36:02z", true},
      {"a positive offset", "2026-12-14T10:36:02+01:00", true},
      {"a negative offset", "2026-12-14T04:36:02-05:00", true},
      {"a long fraction", "2026-12-14T09:36:02.123456789012Z", true},
      {"the first instant of year 0", "0000-01-01T00:00:00Z", true},
      {"the last of year 9999", "9999-12-31T23:59:59.999Z", true},
      {"29 February of a leap year", "2024-02-29T12:00:00Z", true},
      {"29 February of 2000", "2000-02-29T12:00:00Z", true},
      {"29 February of 1900", "1900-02-29T12:00:00Z", false},
      {"29 February of 2026", "2026-02-29T12:00:00Z", false},
      {"30 February", "2024-02-30T12:00:00Z", false},
      {"31 April", "2026-04-31T12:00:00Z", false},
      {"31 December", "2026-12-31T12:00:00Z", true},
      {"day 0", "2026-12-00T12:00:00Z", false},
      {"month 0", "2026-00-14T12:00:00Z", false},
      {"month 13", "2026-13-14T12:00:00Z", false},
      {"hour 24", "2026-12-14T24:00:00Z", false},
      {"minute 60", "2026-12-14T09:60:00Z", false},
      {"a leap second at 23:59 UTC", "2016-12-31T23:59:60Z", true},
      {"a leap second at 23:59 UTC seen from +01:00", "2017-01-01T00:59:60+01:00", true},
      {"a leap second at 23:59 UTC seen from -08:00", "2016-12-31T15:59:60-08:00", true},
      {"a leap second at another minute", "2016-12-31T23:58:60Z", false},
      {"a leap second at 23:59 local, not UTC", "2016-12-31T23:59:60+01:00", false},
      {"second 61", "2016-12-31T23:59:61Z", false},
      {"a three-digit year", "226-12-14T09:36:02Z", false},
      {"a five-digit year", "20260-12-14T09:36:02Z", false},
      {"a one-digit month", "2026-1-14T09:36:02Z", false},
      {"no zone", "2026-12-14T09:36:02", false},
      {"a space for T", "2026-12-14 09:36:02Z", false},
      {"a fraction without digits", "2026-12-14T09:36:02.Z", false},
      {"a fraction with a comma", "2026-12-14T09:36:02,5Z", false},
      {"an offset without a colon", "2026-12-14T09:36:02+0100", false},
      {"an offset of hours only", "2026-12-14T09:36:02+01", false},
      {"offset hour 24", "2026-12-14T09:36:02+24:00", false},
      {"offset minute 60", "2026-12-14T09:36:02+01:60", false},
      {"a sign that is not one", "2026-12-14T09:36:02|01:00", false},
      {"text after the zone", "2026-12-14T09:36:02Zx", false},
      {"a date only", "2026-12-14", false},
      {"a time only", "09:36:02Z", false},
      {"empty", "", false},
      {"cut inside the seconds", "2026-12-14T09:36:0", false},
      {"a NUL inside", std::string("2026-12-14T09:36:02\0Z", 21), false},
      {"non-ASCII digits", "２026-12-14T09:36:02Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(conformsTo(TextFormat::DateTime, c.text), c.expected) << c.text;
  }
}

// Date and Time follow the same rules as the two halves of a date-time, including second 60, which
// a bare time accepts at 23:59Z but not at 12:59Z. Neither format accepts a full date-time, and a
// date followed by a trailing space fails.
TEST(SchemaFormats, DatesAndTimesAreTheHalvesOfADateTime) {
  struct Case {
    const char* name;
    TextFormat format;
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"a date", TextFormat::Date, "2026-12-14", true},
      {"29 February of a leap year", TextFormat::Date, "2028-02-29", true},
      {"29 February otherwise", TextFormat::Date, "2027-02-29", false},
      {"a date with a time", TextFormat::Date, "2026-12-14T09:36:02Z", false},
      {"a date with a trailing space", TextFormat::Date, "2026-12-14 ", false},
      {"a time", TextFormat::Time, "09:36:02Z", true},
      {"a time with an offset and a fraction", TextFormat::Time, "09:36:02.5-03:30", true},
      {"a time without a zone", TextFormat::Time, "09:36:02", false},
      {"a leap second", TextFormat::Time, "23:59:60Z", true},
      {"a leap second elsewhere", TextFormat::Time, "12:59:60Z", false},
      {"a time with a date", TextFormat::Time, "2026-12-14T09:36:02Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(conformsTo(c.format, c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace qm
