/*
 * Pins the exact JSON of sessionDocument in both shapes, and of openLoudnessMatch, by comparing
 * whole compactJson strings, so key order, number formatting and absent members all count. The
 * lane and session fixtures give every lane two channels, size 1000, a music/ path and a digest of
 * 64 repeated characters that doubles as its audio id. The candidate helper rebuilds the matching
 * open candidate text. Blind tests also search the body for names that must not appear, then flip
 * the fixture to open to show that the blind-only members are absent there.
 */
#include <gtest/gtest.h>

#include <limits>

#include "session/session.h"

namespace qm {
namespace {

// A gated reading; the open document shows its measured_lufs as null and its gain as 0.0.
constexpr double kNoReading = -std::numeric_limits<double>::infinity();

CandidateFacts lane(std::string label, std::string name, char digest, std::uint32_t rate,
                    std::uint64_t frames) {
  CandidateFacts facts;
  facts.label = std::move(label);
  facts.name = name;
  facts.path = "music/" + name;
  facts.sha256 = std::string(64, digest);
  // The audio URL therefore repeats the digest; the blind test overrides the id to tell the two
  // apart.
  facts.audio_id = facts.sha256;
  facts.size = 1000;
  facts.frames = frames;
  facts.sample_rate = rate;
  facts.channels = 2;
  return facts;
}

Session session(std::uint32_t rate_a, std::uint64_t frames_a, std::uint32_t rate_b,
                std::uint64_t frames_b) {
  Session s;
  s.lane_a = lane("A", "a.wav", 'a', rate_a, frames_a);
  s.lane_b = lane("B", "b.wav", 'b', rate_b, frames_b);
  return s;
}

// Builds one open candidate's expected text, with keys in the alphabetical order compactJson emits
// and the duration passed in its exact printed form.
std::string candidate(const std::string& label, const std::string& name, char digest,
                      const std::string& duration, std::uint64_t frames, std::uint32_t rate) {
  const std::string sha(64, digest);
  return R"({"audio":"/audio/)" + sha + R"(","channels":2,"duration_ms":)" + duration +
         R"(,"frames":)" + std::to_string(frames) + R"(,"label":")" + label + R"(","name":")" +
         name + R"(","path":"music/)" + name + R"(","sample_rate":)" + std::to_string(rate) +
         R"(,"sha256":")" + sha + R"(","size":1000})";
}

TEST(SessionDocument, OpenShape) {
  // Same rate, one frame apart: B lasts 1000.0208333333334 ms; frames compare exactly, so
  // duration_mismatch is true and duration_delta_samples is 1.
  Session one_frame_apart = session(48000, 48000, 48000, 48001);

  // Both lanes last 1000 ms, so there is no mismatch and the delta is 0.0 ms; the rates differ, so
  // duration_delta_samples is absent, and SRC appears under source.
  Session across_rates = session(44100, 44100, 48000, 48000);
  across_rates.lane_src = lane("SRC", "src.wav", 'c', 96000, 96000);

  Session matched = session(48000, 48000, 48000, 48000);
  // The quietest finite reading is B at -20.25, so A (gated) and B keep 0.0, SRC gets -20.25 -
  // (-14) = -6.25, and A's measured_lufs prints as null.
  matched.loudness = computeLoudnessMatch(kNoReading, -20.25, -14.0);
  matched.lane_src = lane("SRC", "src.wav", 'c', 48000, 48000);

  // With rate 0 the durations print as 0.0, but the equal rates still let frames compare, so 10
  // against 20 is a mismatch with duration_delta_samples 10.
  Session no_rate = session(0, 10, 0, 20);

  struct Case {
    const char* name;
    Session session;
    std::string expected;
  } cases[] = {
      {"one second against one second plus one frame", one_frame_apart,
       "{\"alignment\":[],\"candidates\":[" + candidate("A", "a.wav", 'a', "1000.0", 48000, 48000) + "," +
           candidate("B", "b.wav", 'b', "1000.0208333333334", 48001, 48000) +
           "],\"channel_count_mismatch\":false,\"duration_delta_ms\":0.02083333333337123,"
           "\"duration_delta_samples\":1,\"duration_mismatch\":true,"
           "\"loudness_match\":{\"enabled\":false},\"sample_rate_mismatch\":false}"},
      {"44.1 kHz against 48 kHz, with a source", across_rates,
       "{\"alignment\":[],\"candidates\":[" + candidate("A", "a.wav", 'a', "1000.0", 44100, 44100) + "," +
           candidate("B", "b.wav", 'b', "1000.0", 48000, 48000) +
           "],\"channel_count_mismatch\":false,\"duration_delta_ms\":0.0,"
           "\"duration_mismatch\":false,\"loudness_match\":{\"enabled\":false},"
           "\"sample_rate_mismatch\":true,\"source\":" +
           candidate("SRC", "src.wav", 'c', "1000.0", 96000, 96000) + "}"},
      {"loudness matched, A silent", matched,
       "{\"alignment\":[],\"candidates\":[" + candidate("A", "a.wav", 'a', "1000.0", 48000, 48000) + "," +
           candidate("B", "b.wav", 'b', "1000.0", 48000, 48000) +
           "],\"channel_count_mismatch\":false,\"duration_delta_ms\":0.0,"
           "\"duration_delta_samples\":0,\"duration_mismatch\":false,"
           "\"loudness_match\":{\"candidates\":{"
           "\"A\":{\"gain_db\":0.0,\"measured_lufs\":null},"
           "\"B\":{\"gain_db\":0.0,\"measured_lufs\":-20.25},"
           "\"SRC\":{\"gain_db\":-6.25,\"measured_lufs\":-14.0}},"
           "\"enabled\":true,\"method\":\"bs1770-integrated\"},"
           "\"sample_rate_mismatch\":false,\"source\":" +
           candidate("SRC", "src.wav", 'c', "1000.0", 48000, 48000) + "}"},
      {"no sample rate", no_rate,
       "{\"alignment\":[],\"candidates\":[" + candidate("A", "a.wav", 'a', "0.0", 10, 0) + "," +
           candidate("B", "b.wav", 'b', "0.0", 20, 0) +
           "],\"channel_count_mismatch\":false,\"duration_delta_ms\":0.0,"
           "\"duration_delta_samples\":10,\"duration_mismatch\":true,"
           "\"loudness_match\":{\"enabled\":false},\"sample_rate_mismatch\":false}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = compactJson(sessionDocument(c.session));
    EXPECT_EQ(body, c.expected);
    // A second build must print the same text, so building the document leaves no trace in the
    // session.
    EXPECT_EQ(compactJson(sessionDocument(c.session)), body);
  }
}

TEST(SessionDocument, BlindShapeConcealsIdentities) {
  // These ids differ from the 'a' and 'b' digests, so the expected text proves blind candidates
  // use audio_id in their URLs and never show the digest.
  const std::string id_a = "0123456789abcdef0123456789abcdef";
  const std::string id_b = "fedcba9876543210fedcba9876543210";
  const auto blind = [&](bool loudness, bool source) {
    Session s = session(48000, 48000, 48000, 48000);
    s.blind = true;
    s.lane_a.audio_id = id_a;
    s.lane_b.audio_id = id_b;
    if (source) s.lane_src = lane("SRC", "src.wav", 'c', 44100, 44100);
    // Readings of -14, -20 and -23 give gains of -9, -3 and 0, the only loudness values the blind
    // text keeps.
    if (loudness) s.loudness = computeLoudnessMatch(-14.0, -20.0, source ? std::optional(-23.0) : std::nullopt);
    return s;
  };
  const std::string candidates = "{\"blind\":true,\"candidates\":["
                                 "{\"audio\":\"/audio/" + id_a + "\",\"duration_ms\":1000.0,\"label\":\"A\"},"
                                 "{\"audio\":\"/audio/" + id_b + "\",\"duration_ms\":1000.0,\"label\":\"B\"}]";
  struct Case {
    const char* name;
    Session session;
    std::string expected;
  } cases[] = {
      {"plain", blind(false, false),
       candidates + ",\"lane_shifts\":{\"A\":{\"sign\":1,\"skip_frames\":0},\"B\":{\"sign\":1,\"skip_frames\":0}}"
                    ",\"loudness_match\":{\"enabled\":false},\"pair_fade\":\"equal-power\"}"},
      {"loudness matched with a source", blind(true, true),
       candidates +
           ",\"lane_shifts\":{\"A\":{\"sign\":1,\"skip_frames\":0},\"B\":{\"sign\":1,\"skip_frames\":0},"
           "\"SRC\":{\"sign\":1,\"skip_frames\":0}}"
           ",\"loudness_match\":{\"candidates\":{\"A\":{\"gain_db\":-9.0},\"B\":{\"gain_db\":-3.0},"
           "\"SRC\":{\"gain_db\":0.0}},\"enabled\":true,\"method\":\"bs1770-integrated\"},"
           "\"pair_fade\":\"equal-power\",\"source\":" + candidate("SRC", "src.wav", 'c', "1000.0", 44100, 44100) +
           ",\"source_fade\":\"equal-power\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = compactJson(sessionDocument(c.session));
    EXPECT_EQ(body, c.expected);
    EXPECT_EQ(compactJson(sessionDocument(c.session)), body);
    // No lane's measured value reaches the blind page, not even the source's, whose candidate
    // facts are shown in full.
    EXPECT_EQ(body.find("measured_lufs"), std::string::npos);
  }
}

// Correlation 0.99 is positive, so a pair built here counts as the same signal for the fades
// unless a case changes it.
AlignmentEstimate clearPair(std::string lane, std::string reference, std::int64_t lag, std::uint32_t rate,
                            int polarity) {
  AlignmentEstimate pair;
  pair.lane = std::move(lane);
  pair.reference = std::move(reference);
  pair.lag_samples = lag;
  pair.sample_rate = rate;
  pair.polarity = polarity;
  pair.correlation = 0.99;
  return pair;
}

// The open document carries the estimates as they are: they name labels only.
TEST(SessionDocument, OpenShapeCarriesTheAlignment) {
  // 48 samples at 48000 Hz gives lag_ms 1.0.
  AlignmentEstimate clear = clearPair("B", "A", 48, 48000, 1);
  clear.correlation = 1.0;
  AlignmentEstimate unclear;
  unclear.lane = "A";
  unclear.reference = "SRC";
  unclear.unclear = AlignmentUnclear::Uncorrelated;
  const std::string expected =
      R"("alignment":[{"correlation":1.0,"lag_ms":1.0,"lag_samples":48,"lane":"B","polarity":1,"reference":"A"},)"
      R"({"lane":"A","reference":"SRC","unclear":"uncorrelated"}],)";
  Session s = session(48000, 48000, 48000, 48000);
  s.alignment = {clear, unclear};
  const std::string body = compactJson(sessionDocument(s));
  // substr from 1 skips the opening brace; alignment sorts first among the open document's keys.
  EXPECT_EQ(body.substr(1, expected.size()), expected);
}

// The blind document says per label only what to apply: frames to skip (the
// smallest 0, so the time line's length does not depend on which file is A) and
// a sign, under names the open document does not use, with nothing about
// how clear an estimate was or which pair it came from.
TEST(SessionDocument, BlindShapeCarriesOnlyTheShiftToApply) {
  AlignmentEstimate unclear;
  unclear.lane = "B";
  unclear.reference = "SRC";
  unclear.unclear = AlignmentUnclear::Periodic;
  struct Case {
    const char* name;
    std::vector<AlignmentEstimate> pairs;
    std::string expected;
  };
  // Worked case "A late": starting from A, the B–A pair places B at -37 with sign -1. The A–SRC
  // pair, walked backwards, scales 441 frames at 44100 Hz to 480 at A's 48000 Hz and places SRC at
  // -480 with sign -1. The earliest value, -480, is then subtracted from all, giving A 480, B 443
  // and SRC 0. In "B late", the B–SRC pair is passed over because both of its lanes are already
  // placed.
  const Case cases[] = {
      {"no estimates", {}, R"({"A":{"sign":1,"skip_frames":0},"B":{"sign":1,"skip_frames":0},"SRC":{"sign":1,"skip_frames":0}})"},
      {"B late and inverted against A",
       {clearPair("B", "A", 37, 48000, -1), clearPair("A", "SRC", 0, 44100, 1), clearPair("B", "SRC", 37, 44100, -1)},
       R"({"A":{"sign":1,"skip_frames":0},"B":{"sign":-1,"skip_frames":37},"SRC":{"sign":1,"skip_frames":0}})"},
      {"A late against the rest; SRC's lag is taken to A's rate",
       {clearPair("B", "A", -37, 48000, -1), clearPair("A", "SRC", 441, 44100, -1), unclear},
       R"({"A":{"sign":1,"skip_frames":480},"B":{"sign":-1,"skip_frames":443},"SRC":{"sign":-1,"skip_frames":0}})"},
      {"B reached only through SRC", {clearPair("A", "SRC", 10, 48000, 1), clearPair("B", "SRC", 30, 48000, -1)},
       R"({"A":{"sign":1,"skip_frames":10},"B":{"sign":-1,"skip_frames":30},"SRC":{"sign":1,"skip_frames":0}})"},
      {"unclear pairs place nothing", {unclear},
       R"({"A":{"sign":1,"skip_frames":0},"B":{"sign":1,"skip_frames":0},"SRC":{"sign":1,"skip_frames":0}})"},
  };
  // In "B reached only through SRC", SRC is placed at -10 from A, then B at -10 + 30 = 20 from SRC
  // with sign -1; shifting everything by 10 gives A 10, B 30 and SRC 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s = session(48000, 48000, 48000, 48000);
    s.blind = true;
    s.lane_src = lane("SRC", "src.wav", 'c', 44100, 44100);
    s.alignment = c.pairs;
    const Json document = sessionDocument(s);
    EXPECT_EQ(compactJson(document["lane_shifts"]), c.expected);
    const std::string body = compactJson(document);
    // None of the estimates' fields or wording may appear anywhere in the blind body, not even the
    // words alignment and reference.
    for (const char* hidden : {"alignment", "correlation", "lag_samples", "lag_ms", "polarity", "reference", "unclear"})
      EXPECT_EQ(body.find(hidden), std::string::npos) << hidden;
    Session open = s;
    open.blind = false;
    // lane_shifts belongs to the blind shape only.
    EXPECT_FALSE(sessionDocument(open).contains("lane_shifts"));
  }
}

// A blind page learns only how a switch between A and B fades: equal gain
// for a clear A–B estimate (played compensated, so in time and polarity),
// whichever way round it was measured; the source's pairs do not count.
// A switch to or from the source fades at equal gain only when both
// candidates are the source's signal.
TEST(SessionDocument, BlindShapeTellsThePairsFade) {
  AlignmentEstimate unclear;
  unclear.lane = "B";
  unclear.reference = "A";
  unclear.unclear = AlignmentUnclear::Uncorrelated;
  // This pair is clear but has correlation 0, and sameSignal needs a correlation above 0, so it
  // still fades at equal power.
  AlignmentEstimate uncorrelated = clearPair("B", "A", 0, 48000, 1);
  uncorrelated.correlation = 0;
  struct Case {
    const char* name;
    std::vector<AlignmentEstimate> pairs;
    const char* expected;
    const char* source_expected;
  };
  // In "every pair clear, one inverted", A–SRC and SRC–B are both clear with positive correlation,
  // and polarity does not enter sameSignal, so the source fade is equal gain. "only A the source's
  // signal" has no B–SRC pair and stays equal power. The pair fade looks only at the A–B pair.
  const Case cases[] = {
      {"no estimates", {}, "equal-power", "equal-power"},
      {"A and B in time", {clearPair("B", "A", 0, 48000, 1)}, "equal-gain", "equal-power"},
      {"B late and inverted against A", {clearPair("B", "A", 37, 48000, -1)}, "equal-gain", "equal-power"},
      {"measured the other way round", {clearPair("A", "B", -37, 48000, 1)}, "equal-gain", "equal-power"},
      {"A and B unclear", {unclear}, "equal-power", "equal-power"},
      {"A and B without correlation", {uncorrelated}, "equal-power", "equal-power"},
      {"only the source's pairs clear",
       {unclear, clearPair("A", "SRC", 0, 48000, 1), clearPair("B", "SRC", 0, 48000, 1)}, "equal-power", "equal-gain"},
      {"every pair clear, one inverted",
       {clearPair("B", "A", 0, 48000, 1), clearPair("A", "SRC", 5, 48000, -1), clearPair("SRC", "B", 0, 48000, 1)},
       "equal-gain", "equal-gain"},
      {"only A the source's signal",
       {clearPair("A", "SRC", 0, 48000, 1)}, "equal-power", "equal-power"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s = session(48000, 48000, 48000, 48000);
    s.blind = true;
    s.lane_src = lane("SRC", "src.wav", 'c', 48000, 48000);
    s.alignment = c.pairs;
    EXPECT_EQ(sessionDocument(s)["pair_fade"], c.expected);
    // source_fade is present here because every case has a source lane.
    EXPECT_EQ(sessionDocument(s)["source_fade"], c.source_expected);
    Session open = s;
    open.blind = false;
    EXPECT_FALSE(sessionDocument(open).contains("pair_fade"));
    EXPECT_FALSE(sessionDocument(open).contains("source_fade"));
  }
}

// The record writes the open form whatever the session's blindness.
TEST(OpenLoudnessMatch, ShowsMeasuredValuesEvenWhenBlind) {
  Session s = session(48000, 48000, 48000, 48000);
  s.blind = true;
  // With loudness matching not enabled, the open form is just enabled:false, whatever the
  // session's blindness.
  EXPECT_EQ(compactJson(openLoudnessMatch(s)), "{\"enabled\":false}");
  // A at -14 is the only finite reading, so it is the reference: both gains are 0.0, and B's gated
  // measured_lufs is null.
  s.loudness = computeLoudnessMatch(-14.0, kNoReading, std::nullopt);
  EXPECT_EQ(compactJson(openLoudnessMatch(s)),
            "{\"candidates\":{\"A\":{\"gain_db\":0.0,\"measured_lufs\":-14.0},"
            "\"B\":{\"gain_db\":0.0,\"measured_lufs\":null}},\"enabled\":true,"
            "\"method\":\"bs1770-integrated\"}");
}

}  // namespace
}  // namespace qm
