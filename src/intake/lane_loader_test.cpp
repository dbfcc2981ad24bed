#include <gtest/gtest.h>

#include <cctype>
#include <limits>

#include "common/os_random.h"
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
    LaneSpec lane_spec;
    LaunchError::Kind kind;
    std::string message;
  } cases[] = {
      {"missing file", {dir / "missing.wav", {}, {}, {}}, LaunchError::Kind::Unreadable,
       "cannot read " + (dir / "missing.wav").string() + ": No such file or directory"},
      {"directory", {dir.path(), {}, {}, {}}, LaunchError::Kind::Unreadable,
       "cannot read " + dir.path().string() + ": not a regular file"},
      {"character device", {"/dev/zero", {}, {}, {}}, LaunchError::Kind::Unreadable,
       "cannot read /dev/zero: not a regular file"},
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
    auto lane = loadLane("A", c.lane_spec, cache, routes, LoudnessMatching::On, Blindness::Open);
    ASSERT_FALSE(lane.has_value());
    EXPECT_EQ(lane.error().kind, c.kind);
    EXPECT_EQ(lane.error().message(), c.message);
    EXPECT_TRUE(routes.empty());
  }
}


// Failures after the proxy is written leave it in the cache; one in the
// loudness step has already registered its route.
TEST(LoadLane, FailsAfterDecoding) {
  struct Case {
    const char* name;
    LoudnessMatching loudness;
    Blindness blind;
    bool random_device;
    LaunchError::Kind kind;
    std::string detail;  // empty: loads
    std::size_t routes;
  } cases[] = {
      {"meter rejects 8 Hz", LoudnessMatching::On, Blindness::Open, true,
       LaunchError::Kind::Unmeasurable, "loudness meter: cannot create a meter for 1 channels at 8 Hz", 1},
      {"no measuring, no meter", LoudnessMatching::Off, Blindness::Open, true, LaunchError::Kind::Plain,
       "", 1},
      {"blind without randomness", LoudnessMatching::Off, Blindness::Blind, false,
       LaunchError::Kind::Randomness, "No such file or directory", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto file = dir / "slow.wav";
    test::writeFile(file, test::wavPcm(1, 8, 16, {1, 2, 3, 4, 5, 6, 7, 8}));
    setRandomDeviceForTesting(c.random_device ? "/dev/urandom" : (dir / "none").string());
    AudioRoutes routes;
    auto lane = loadLane("B", {file, {}, {}, {}}, ProxyCache{dir.path()}, routes, c.loudness, c.blind);
    setRandomDeviceForTesting("/dev/urandom");
    EXPECT_EQ(routes.size(), c.routes);
    EXPECT_TRUE(std::filesystem::exists(dir / (sha256Hex(test::readFile(file)) + ".flac")) ||
                std::filesystem::exists(dir / (sha256Hex(test::readFile(file)) + ".wav")));
    if (c.detail.empty()) {
      ASSERT_TRUE(lane.has_value()) << lane.error().message();
      EXPECT_FALSE(lane->measured_lufs.has_value());
      continue;
    }
    ASSERT_FALSE(lane.has_value());
    EXPECT_EQ(lane.error().kind, c.kind);
    EXPECT_EQ(lane.error().detail, c.detail);
  }
}

TEST(LoadLane, ReportsTheFactsOfTheFile) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "takes");
  const std::string bytes = test::wavPcm(3, 22050, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  test::writeFile(dir / "takes" / "t\xffke.wav", bytes);
  LaneSpec lane_spec{dir / "takes" / "t\xffke.wav", std::nullopt, "take-1", "01J2QX0000000000000000000A"};
  lane_spec.expected_sha256 = sha256Hex(bytes);
  AudioRoutes routes;
  auto lane = loadLane("SRC", lane_spec, ProxyCache{dir.path()}, routes, LoudnessMatching::On, Blindness::Open);
  ASSERT_TRUE(lane.has_value()) << lane.error().message();
  const CandidateFacts& facts = lane->facts;
  EXPECT_EQ(facts.label, "SRC");
  EXPECT_EQ(facts.name, "t\xEF\xBF\xBDke.wav");
  EXPECT_EQ(facts.path, dir.path().string() + "/takes/t\xEF\xBF\xBDke.wav");
  EXPECT_EQ(facts.sha256, sha256Hex(bytes));
  EXPECT_EQ(facts.audio_id, facts.sha256);
  EXPECT_EQ(facts.asset, std::optional<std::string>("take-1"));
  EXPECT_EQ(facts.project, std::optional<std::string>("01J2QX0000000000000000000A"));
  EXPECT_EQ(facts.size, bytes.size());
  EXPECT_EQ(facts.frames, 3u);  // ten samples over three channels
  EXPECT_EQ(facts.sample_rate, 22050u);
  EXPECT_EQ(facts.channels, 3u);
  ASSERT_TRUE(lane->measured_lufs.has_value());
  EXPECT_EQ(*lane->measured_lufs, -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(routes.contains(facts.sha256));
}

}  // namespace
}  // namespace qm
