#include <gtest/gtest.h>

#include <cctype>

#include "common/sha256.h"
#include "intake/intake.h"
#include "test_support.h"

namespace qm {
namespace {

// Failures that must be reported before the decoder sees the file: they hold
// whatever the decoder would make of the bytes.
TEST(LoadLane, FailsBeforeDecoding) {
  test::TempDir dir;
  const auto file = dir / "take.wav";
  test::writeFile(file, "not audio at all");
  const std::string actual = sha256Hex("not audio at all");
  std::string upper = actual;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string shown = file.string();
  struct Case {
    const char* name;
    LaneSpec spec;
    LaunchError::Kind kind;
    std::string message;
  } cases[] = {
      {"missing file", {dir / "missing.wav", {}, {}, {}}, LaunchError::Kind::Unreadable,
       "cannot read " + (dir / "missing.wav").string() + ": No such file or directory"},
      {"directory", {dir.path(), {}, {}, {}}, LaunchError::Kind::Unreadable,
       "cannot read " + dir.path().string() + ": Is a directory"},
      {"manifest digest differs", {file, std::string(64, '0'), "piano-take", "01J0000000000000000000000"},
       LaunchError::Kind::HashMismatch,
       "asset piano-take (" + shown + ") does not match the manifest: expected sha256 " +
           std::string(64, '0') + ", found " + actual},
      {"digest without an asset id", {file, std::string(64, '0'), {}, {}},
       LaunchError::Kind::HashMismatch,
       "asset " + shown + " (" + shown + ") does not match the manifest: expected sha256 " +
           std::string(64, '0') + ", found " + actual},
      {"digest in upper case", {file, upper, "piano-take", {}}, LaunchError::Kind::HashMismatch,
       "asset piano-take (" + shown + ") does not match the manifest: expected sha256 " + upper +
           ", found " + actual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyCache cache{dir / "cache"};
    AudioRoutes routes;
    auto lane = loadLane("A", c.spec, cache, routes, LoudnessMatching::On, Blindness::Open);
    ASSERT_FALSE(lane.has_value());
    EXPECT_EQ(lane.error().kind, c.kind);
    EXPECT_EQ(lane.error().message(), c.message);
    EXPECT_TRUE(routes.empty());
  }
}

}  // namespace
}  // namespace qm
