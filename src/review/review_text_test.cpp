/*
 * Unit tests for the formatting helpers. They compare p-values with toPrecision(4), including ties
 * and rounding that changes the exponent, and check how terminal controls are neutralised. They
 * also cover the NO_COLOR rule and the fixed renderings of sizes, positions, stars, file names and
 * digests.
 */
#include "review/review_text.h"

#include <gtest/gtest.h>

#include "record/abx_trials.h"

namespace qm {
namespace {

TEST(ReviewText, PValuesReadAsTheWorkbenchShowsThem) {
  // Expected texts are JavaScript's p.toPrecision(4), which the page uses.
  struct Case {
    double p;
    const char* expected;
  };
  // 1.5e-7 and 2^-1000 sit below -6 and use scientific form. 9999.5 only reaches exponent 4 after
  // rounding, so both ways into scientific form are tested.
  const Case cases[] = {
      {binomialTail(12, 16), "0.03841"},
      {1.0, "1.000"},
      {0.0, "0.000"},
      {0.05, "0.05000"},
      {1.0 / 65536, "0.00001526"},
      {1.5e-7, "1.500e-7"},
      {9.99951e-7, "0.000001000"},  // rounds up into the fixed form
      {42.0 / 64, "0.6563"},        // an exact tie rounds up, not to even
      {0.5, "0.5000"},
      {0x1p-1000, "9.333e-302"},
      {1234.5, "1235"},
      {9999.5, "1.000e+4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(pValueText(c.p), c.expected);
  }
}

TEST(ReviewText, RecordTextCannotReachTheTerminalAsControls) {
  // The escape byte becomes U+FFFD while the rest of the sequence stays as plain text, and the
  // line break and tab each become one space.
  EXPECT_EQ(oneLine("a\x1b[2Jb\nc\td"), "a\xEF\xBF\xBD[2Jb c d");
  EXPECT_EQ(paint("x", Tone::Good, Colour::Off), "x");
  EXPECT_EQ(paint("x", Tone::Bad, Colour::On), "\x1b[31mx\x1b[0m");
}

TEST(ReviewText, ColourOnlyOnATerminalWithoutNoColor) {
  EXPECT_EQ(colourFor(true, nullptr), Colour::On);
  // An empty NO_COLOR counts as unset.
  EXPECT_EQ(colourFor(true, ""), Colour::On);
  EXPECT_EQ(colourFor(true, "1"), Colour::Off);
  EXPECT_EQ(colourFor(false, nullptr), Colour::Off);
}

TEST(ReviewText, NumbersAndNames) {
  EXPECT_EQ(sizeText(0), "0 bytes");
  EXPECT_EQ(sizeText(999), "999 bytes");
  EXPECT_EQ(sizeText(4234567), "4.2 MB (4,234,567 bytes)");
  // 999.96 kB would print as "1000.0 kB", so the value moves up to MB.
  EXPECT_EQ(sizeText(999'960), "1.0 MB (999,960 bytes)");
  EXPECT_EQ(positionText(12345), "0:12.345");
  EXPECT_EQ(positionText(3723000), "1:02:03.000");
  EXPECT_EQ(stars(4), "★★★★☆");
  EXPECT_EQ(stars(0), "");
  EXPECT_EQ(fileName("/home/me/mix-v1.wav"), "mix-v1.wav");
  EXPECT_EQ(fileName("mix.wav"), "mix.wav");
  EXPECT_EQ(shortDigest("3f9c0000"), "3f9c…");
}

}  // namespace
}  // namespace qm
