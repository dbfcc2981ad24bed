/*
 * Checks laneName on relative, absolute, trailing-slash and dot paths, on paths with no final
 * component (which fall back to the whole path), and on a name whose invalid byte becomes U+FFFD.
 */
#include "intake/lane_name.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(LaneName, IsTheFinalComponentOrTheWholePath) {
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"take.wav", "take.wav"},
      {"music/mix 2/take.flac", "take.flac"},
      {"/abs/take.wav", "take.wav"},
      {"music/take.wav/", "take.wav"},
      {"music/take.wav/.", "take.wav"},
      {"./take.wav", "take.wav"},
      {"music/..", "music/.."},
      {"..", ".."},
      {"/", "/"},
      {".", "."},
      {"music/t\xff" "ke.wav", "t\xEF\xBF\xBDke.wav"},
  };
  for (const auto& c : cases) {
    // Labels any failure with the path that produced it.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(laneName(c.path), c.expected);
  }
}

}  // namespace
}  // namespace qm
