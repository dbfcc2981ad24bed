/*
 * Drives buildSession end to end over real WAV files written into a temporary directory that also
 * serves as the proxy cache. The tests check lane facts, shared audio routes, loudness gains,
 * blind identifiers, alignment estimates, cache reuse across launches, and the exact refusal and
 * failure messages. Each test goes through the SessionFiles fixture. Its helpers write a file and
 * wrap it in a LaneSpec, and its teardown points the randomness device back at /dev/urandom, so a
 * test that redirects the device leaves no trace for later ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <regex>
#include <set>

#include "common/os_random.h"
#include "common/sha256.h"
#include "cache/facts_file.h"
#include "audio/load_progress.h"
#include "intake/intake.h"
#include "test_support.h"

namespace qm {
namespace {

// Real WAV files in a temporary directory, which is also the proxy cache.
class SessionFiles : public ::testing::Test {
 protected:
  LaneSpec file(const std::string& name, const std::string& bytes) {
    test::writeFile(dir_ / name, bytes);
    // Only the path is given; the other LaneSpec members are value-initialised.
    return LaneSpec{dir_ / name, {}, {}, {}};
  }
  std::expected<Session, LaunchError> build(const LaneSpec& first, const LaneSpec& second,
                                            const std::optional<LaneSpec>& source,
                                            LoudnessMatching loudness, Blindness blind) {
    // Every call builds a ProxyCache on the same temporary directory, so launches within one test
    // share whatever proxies and facts earlier launches left there.
    return buildSession(first, second, source, ProxyCache{dir_.path()}, loudness, blind);
  }
  // Undoes the redirection made by the unreadable-randomness test, so that later blind sessions
  // draw their coin from the real source.
  void TearDown() override { setRandomDeviceForTesting("/dev/urandom"); }

  test::TempDir dir_;
};

// Blind identifiers must be exactly 32 lowercase hex digits, which a 64-digit sha256 can never
// match.
bool isRandomId(const std::string& id) { return std::regex_match(id, std::regex("[0-9a-f]{32}")); }

TEST_F(SessionFiles, OpenSessionWithIdenticalFilesSharesOneRoute) {
  // Identical bytes give both lanes the same sha256, and an open session uses it as the audio_id,
  // so a single route serves both.
  const std::string bytes = test::wavSine(48000, 0.5, 440, 0.5);
  auto session = build(file("a.wav", bytes), file("b.wav", bytes), std::nullopt,
                       LoudnessMatching::Off, Blindness::Open);
  ASSERT_TRUE(session.has_value()) << session.error().message();
  const CandidateFacts& a = session->lane_a;
  const CandidateFacts& b = session->lane_b;
  EXPECT_EQ(a.label, "A");
  EXPECT_EQ(b.label, "B");
  EXPECT_EQ(a.name, "a.wav");
  EXPECT_EQ(b.path, (dir_ / "b.wav").string());
  EXPECT_EQ(a.sha256, sha256Hex(bytes));
  EXPECT_EQ(a.audio_id, a.sha256);
  EXPECT_EQ(b.audio_id, a.audio_id);
  EXPECT_EQ(session->audio_routes.size(), 1u);
  EXPECT_EQ(a.size, bytes.size());
  // 0.5 s at 48000 Hz gives 24000 frames, and the test expects the wavSine output to be stereo.
  EXPECT_EQ(a.frames, 24000u);
  EXPECT_EQ(a.sample_rate, 48000u);
  EXPECT_EQ(a.channels, 2u);
  EXPECT_FALSE(session->lane_src.has_value());
  EXPECT_FALSE(session->loudness.enabled);
  EXPECT_FALSE(session->blind);
}

// Louder A is attenuated by the level difference (0.5 vs 0.25 of full scale:
// 6.02 dB); the source joins the group and, quietest, sets the reference.
TEST_F(SessionFiles, LoudnessMatchMeasuresEveryLane) {
  // Three seconds of 1 kHz at 0.5, 0.25 and 0.125 of full scale: each halving of amplitude is 6.02
  // dB, so the source sits about 12.04 dB below A and 6.02 dB below B.
  auto session = build(file("loud.wav", test::wavSine(44100, 3.0, 1000, 0.5)),
                       file("quiet.wav", test::wavSine(44100, 3.0, 1000, 0.25)),
                       file("src.wav", test::wavSine(44100, 3.0, 1000, 0.125)), LoudnessMatching::On,
                       Blindness::Open);
  ASSERT_TRUE(session.has_value()) << session.error().message();
  const LoudnessMatch& match = session->loudness;
  ASSERT_TRUE(match.enabled && match.src.has_value());
  EXPECT_NEAR(match.a.measured_lufs - match.b.measured_lufs, 6.02, 0.05);
  // The quietest lane, the source, is the reference: A, 12.04 dB above it, is cut by 12.04 dB; B,
  // 6.02 dB above it, by 6.02 dB; the source keeps 0.
  EXPECT_NEAR(match.a.gain_db, -12.04, 0.05);
  EXPECT_NEAR(match.b.gain_db, -6.02, 0.05);
  EXPECT_EQ(match.src->gain_db, 0.0);
  // The three contents differ, so each lane has a route of its own.
  EXPECT_EQ(session->audio_routes.size(), 3u);
}

TEST_F(SessionFiles, BlindSessionDrawsFreshIdentifiersExceptForTheSource) {
  const LaneSpec first = file("first.wav", test::wavSine(48000, 0.5, 440, 0.5));
  const LaneSpec second = file("second.wav", test::wavSine(48000, 0.5, 441, 0.5));
  const LaneSpec source = file("src.wav", test::wavSine(44100, 0.25, 440, 0.5));
  std::set<std::string> ids;
  // Two blind launches over the same files must each draw new identifiers for A and B, giving four
  // distinct ids in the end, while the source keeps its sha256 as audio_id.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto session = build(first, second, source, LoudnessMatching::Off, Blindness::Blind);
    ASSERT_TRUE(session.has_value()) << session.error().message();
    EXPECT_TRUE(session->blind);
    for (const CandidateFacts* lane : {&session->lane_a, &session->lane_b}) {
      EXPECT_TRUE(isRandomId(lane->audio_id)) << lane->audio_id;
      EXPECT_TRUE(session->audio_routes.contains(lane->audio_id));
      ids.insert(lane->audio_id);
    }
    EXPECT_EQ(session->lane_src->audio_id, session->lane_src->sha256);
    EXPECT_EQ(session->audio_routes.size(), 3u);
    // The coin may swap the two files, so the names are compared as a set.
    std::set<std::string> names{session->lane_a.name, session->lane_b.name};
    EXPECT_EQ(names, (std::set<std::string>{"first.wav", "second.wav"}));
  }
  EXPECT_EQ(ids.size(), 4u);
}

// Real files through the loader's downmix: B is A delayed by 480 frames and
// inverted; the source runs at another rate.
TEST_F(SessionFiles, EstimatesTheAlignmentOfEveryPairAtLoad) {
  std::vector<std::int32_t> a, b;
  std::uint32_t state = 12345;
  // An LCG step, then its top 13 bits centred on zero (range -4096 to 4095); the right channel is
  // half the left.
  for (int i = 0; i < 48000; ++i) {
    state = state * 1664525u + 1013904223u;
    const auto value = static_cast<std::int32_t>(state >> 19) - 4096;
    a.insert(a.end(), {value, value / 2});
  }
  // B opens with 480 silent stereo frames (960 samples) and then carries A inverted. At 48 kHz
  // that is a 10 ms lag with polarity -1 and correlation 1.0.
  b.assign(2 * 480, 0);
  for (std::int32_t value : a) b.push_back(-value);
  // The source runs at 44100 Hz against the lanes' 48000 Hz, so both of its pairs come back
  // unclear instead of estimated.
  const LaneSpec source = file("src.wav", test::wavSine(44100, 0.5, 440, 0.5));
  auto session = build(file("a.wav", test::wavPcm(2, 48000, 16, a)), file("b.wav", test::wavPcm(2, 48000, 16, b)),
                       source, LoudnessMatching::Off, Blindness::Open);
  ASSERT_TRUE(session.has_value()) << session.error().message();
  EXPECT_EQ(compactJson(alignmentJson(session->alignment)),
            R"([{"correlation":1.0,"lag_ms":10.0,"lag_samples":480,"lane":"B","polarity":-1,"reference":"A"},)"
            R"({"lane":"A","reference":"SRC","unclear":"rates differ"},)"
            R"({"lane":"B","reference":"SRC","unclear":"rates differ"}])");
  // The session document's alignment section must be exactly this JSON.
  EXPECT_EQ(sessionDocument(*session)["alignment"], alignmentJson(session->alignment));
}

// A launch whose lanes' facts, proxies and pair estimates are all cached
// only hashes its files, blind or not, and shows what the first launch
// found. A pair missing from the cache has its lanes decoded, though neither
// encoded nor measured, and is kept again.
TEST_F(SessionFiles, ALaunchFoundInTheCacheIsOnlyHashed) {
  std::vector<std::int32_t> a;
  std::uint32_t state = 777;
  // One second of pseudo-random stereo (2 × 48000 interleaved samples) serves as lane A.
  for (int i = 0; i < 2 * 48000; ++i) {
    state = state * 1664525u + 1013904223u;
    a.push_back(static_cast<std::int32_t>(state >> 19) - 4096);
  }
  // Shifts A later by the given number of stereo frames, zero-padding the front and dropping as
  // many frames from the end, so every file keeps A's length.
  const auto delayedBy = [&](std::size_t frames) {
    std::vector<std::int32_t> out(2 * frames, 0);
    out.insert(out.end(), a.begin(), a.end() - static_cast<std::ptrdiff_t>(2 * frames));
    return out;
  };
  const LaneSpec first = file("a.wav", test::wavPcm(2, 48000, 16, a));
  const LaneSpec second = file("b.wav", test::wavPcm(2, 48000, 16, delayedBy(480)));
  const LaneSpec source = file("src.wav", test::wavPcm(2, 48000, 16, delayedBy(96)));
  const ProxyCache cache{dir_.path()};
  // Every launch uses one cache with loudness on, so the cold launch fills the cache with facts,
  // proxies, loudness and pair estimates for the warm launches to find.
  const auto launch = [&](Blindness blind, LoadProgress& progress) {
    auto session = buildSession(first, second, source, cache, LoudnessMatching::On, blind, &progress);
    EXPECT_TRUE(session.has_value()) << session.error().message();
    return session;
  };
  // Lists the labels, each followed by a space, of the lanes whose progress shows they passed
  // through the given phase.
  const auto lanesThat = [](const LoadProgress& progress, LanePhase phase) {
    std::string labels;
    for (const auto& lane : progress.snapshot(LaneProgress::Clock::now()))
      if (lane.passedThrough(phase)) labels += lane.label + " ";
    return labels;
  };

  LoadProgress cold_progress;
  auto cold = launch(Blindness::Open, cold_progress);
  ASSERT_TRUE(cold.has_value());
  EXPECT_EQ(lanesThat(cold_progress, LanePhase::Decoding), "A B SRC ");
  const Json alignment = alignmentJson(cold->alignment);
  // Pair 0 is B against A, 480 frames late. Pair 1 is A against SRC, and A leads the
  // 96-frame-delayed source, so its lag is -96.
  EXPECT_EQ(alignment[0]["lag_samples"], 480);
  EXPECT_EQ(alignment[1]["lag_samples"], -96);

  // Four blind launches give the coin several chances to swap the candidates, so both branches
  // below can run.
  for (auto blind : {Blindness::Open, Blindness::Blind, Blindness::Blind, Blindness::Blind, Blindness::Blind}) {
    LoadProgress progress;
    auto warm = launch(blind, progress);
    ASSERT_TRUE(warm.has_value());
    // Each warm lane is hashed but never decoded: its facts, proxy and pair estimates all come
    // from the cache.
    EXPECT_EQ(lanesThat(progress, LanePhase::Hashing), "A B SRC ");
    EXPECT_EQ(lanesThat(progress, LanePhase::Decoding), "");
    EXPECT_TRUE(warm->loudness.enabled);
    // Matching sha256 means the blind draw kept the first file as lane A.
    if (warm->lane_a.sha256 == cold->lane_a.sha256) {
      EXPECT_EQ(alignmentJson(warm->alignment), alignment);
      EXPECT_EQ(sessionDocument(*warm)["loudness"], sessionDocument(*cold)["loudness"]);
    } else {
      // The blind draw swapped the candidates: B against A reads the other way.
      const Json swapped = alignmentJson(warm->alignment);
      EXPECT_EQ(swapped[0]["lag_samples"], -480);
      EXPECT_EQ(swapped[0]["correlation"], alignment[0]["correlation"]);
      // After a swap, pair 1 is the file that was B, measured against SRC, which the cold launch
      // reported as pair 2.
      EXPECT_EQ(swapped[1]["lag_samples"], alignment[2]["lag_samples"]);
    }
  }

  // Strips the pair estimates from every lane's facts file, so the next launch finds facts and
  // proxies but no pairs.
  for (const auto* lane : {&cold->lane_a, &cold->lane_b, &*cold->lane_src}) {
    auto facts = readFactsFile(cache, lane->sha256);
    ASSERT_TRUE(facts.has_value()) << facts.error();
    facts->alignment.clear();
    // A write keeps the pairs already in the file; these are to go.
    std::filesystem::remove(cache.dir / factsFileName(lane->sha256));
    ASSERT_TRUE(writeFactsFile(cache, lane->sha256, *facts).has_value());
  }
  LoadProgress progress;
  auto again = launch(Blindness::Open, progress);
  ASSERT_TRUE(again.has_value());
  // Missing pairs force every lane to decode for its downmix, but nothing is re-encoded or
  // re-measured, and the re-estimated alignment matches the cold one.
  EXPECT_EQ(lanesThat(progress, LanePhase::Decoding), "A B SRC ");
  EXPECT_EQ(lanesThat(progress, LanePhase::Encoding) + lanesThat(progress, LanePhase::Measuring), "");
  EXPECT_EQ(alignmentJson(again->alignment), alignment);
  LoadProgress last_progress;
  // That launch wrote the pairs back, so this one decodes nothing again.
  ASSERT_TRUE(launch(Blindness::Open, last_progress).has_value());
  EXPECT_EQ(lanesThat(last_progress, LanePhase::Decoding), "");
}

TEST_F(SessionFiles, RefusesOrFailsWithExactMessages) {
  const std::string one_second = test::wavSine(48000, 1.0, 440, 0.5);
  std::vector<std::int32_t> one_frame_more(48001 * 2, 0);
  const LaneSpec a = file("a.wav", one_second);
  const LaneSpec copy = file("copy.wav", one_second);
  // 48001 frames of stereo silence at 48 kHz last 1000.021 ms, one frame more than the 1000.000 ms
  // of a.
  const LaneSpec longer = file("longer.wav", test::wavPcm(2, 48000, 16, one_frame_more));
  const LaneSpec missing{dir_ / "missing.wav", {}, {}, {}};
  const LaneSpec garbage = file("garbage.wav", "not audio");
  // Messages name each file as the directory followed by the file name, as file() builds it.
  const std::string p = dir_.path().string() + "/";
  struct Case {
    const char* name;
    LaneSpec first, second;
    Blindness blind;
    LaunchError::Kind kind;
    std::vector<std::string> messages;  // either, as the coin fell
  } cases[] = {
      {"identical content", a, copy, Blindness::Blind, LaunchError::Kind::BlindRefused,
       {"cannot blind-compare " + p + "a.wav and " + p + "copy.wav: identical audio content (sha256 " +
            sha256Hex(one_second) + ")",
        "cannot blind-compare " + p + "copy.wav and " + p + "a.wav: identical audio content (sha256 " +
            sha256Hex(one_second) + ")"}},
      {"one frame longer", a, longer, Blindness::Blind, LaunchError::Kind::BlindRefused,
       {"cannot blind-compare " + p + "a.wav and " + p +
            "longer.wav: duration mismatch (1000.000 ms vs 1000.021 ms; 48000 frames vs 48001 frames)",
        "cannot blind-compare " + p + "longer.wav and " + p +
            "a.wav: duration mismatch (1000.021 ms vs 1000.000 ms; 48001 frames vs 48000 frames)"}},
      {"missing second file", a, missing, Blindness::Open, LaunchError::Kind::Unreadable,
       {"cannot read " + p + "missing.wav: No such file or directory"}},
      {"undecodable first file", garbage, a, Blindness::Open, LaunchError::Kind::Undecodable,
       {"cannot decode " + p +
        "garbage.wav: unsupported feature: core (probe): no suitable format reader found"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case omits the source, leaving the two given lanes as the only ones loaded.
    auto session = build(c.first, c.second, std::nullopt, LoudnessMatching::Off, c.blind);
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().kind, c.kind);
    // A case passes when the error matches any one of its accepted messages.
    EXPECT_NE(std::find(c.messages.begin(), c.messages.end(), session.error().message()),
              c.messages.end())
        << session.error().message();
  }
}

// The coin is flipped before any file is opened: missing lanes are never
// reported when the randomness source itself is unreadable.
TEST_F(SessionFiles, UnreadableRandomnessFailsBeforeAnyLaneIsOpened) {
  // Points the randomness device at a file that does not exist; TearDown restores it.
  setRandomDeviceForTesting((dir_ / "no-urandom").string());
  const LaneSpec missing{dir_ / "missing.wav", {}, {}, {}};
  auto session = build(missing, missing, std::nullopt, LoudnessMatching::Off, Blindness::Blind);
  ASSERT_FALSE(session.has_value());
  // A lane opened first would have failed as Unreadable, because both lanes are missing.
  EXPECT_EQ(session.error().kind, LaunchError::Kind::Randomness);
  EXPECT_EQ(session.error().message(),
            "cannot read OS randomness for the blind session: No such file or directory");
}

}  // namespace
}  // namespace qm
