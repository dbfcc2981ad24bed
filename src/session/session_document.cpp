#include <cmath>
#include <cstdlib>

#include "session/session.h"

namespace qm {
namespace {

enum class Shape { Open, Blind };

std::string audioUrl(const CandidateFacts& lane) { return "/audio/" + lane.audio_id; }

Json openCandidate(const CandidateFacts& lane) {
  return Json{{"label", lane.label},
              {"name", lane.name},
              {"path", lane.path},
              {"sha256", lane.sha256},
              {"size", lane.size},
              {"frames", lane.frames},
              {"duration_ms", finiteOr(lane.durationMs(), 0.0)},
              {"sample_rate", lane.sample_rate},
              {"channels", lane.channels},
              {"audio", audioUrl(lane)}};
}

Json blindCandidate(const CandidateFacts& lane) {
  return Json{{"label", lane.label},
              {"duration_ms", finiteOr(lane.durationMs(), 0.0)},
              {"audio", audioUrl(lane)}};
}

// A blind session withholds the measured values of every lane until the
// reveal; the gains alone are needed to play the lanes matched.
Json loudnessMatch(const Session& session, Shape shape) {
  const LoudnessMatch& match = session.loudness;
  if (!match.enabled) return Json{{"enabled", false}};

  const auto entry = [&](const LaneLoudness& lane) {
    Json out{{"gain_db", finiteOr(lane.gain_db, 0.0)}};
    if (shape == Shape::Open) out["measured_lufs"] = finiteOr(lane.measured_lufs, nullptr);
    return out;
  };
  Json candidates = Json::object();
  candidates[session.lane_a.label] = entry(match.a);
  candidates[session.lane_b.label] = entry(match.b);
  if (session.lane_src && match.src) candidates[session.lane_src->label] = entry(*match.src);
  return Json{{"enabled", true}, {"method", "bs1770-integrated"}, {"candidates", std::move(candidates)}};
}

Json blindDocument(const Session& session) {
  Json document{{"blind", true},
                {"candidates", Json::array({blindCandidate(session.lane_a),
                                            blindCandidate(session.lane_b)})},
                {"loudness_match", loudnessMatch(session, Shape::Blind)},
                {"alignment", alignmentJson(session.alignment)}};
  if (session.lane_src) document["source"] = openCandidate(*session.lane_src);
  return document;
}

Json openDocument(const Session& session) {
  const CandidateFacts& a = session.lane_a;
  const CandidateFacts& b = session.lane_b;
  Json document{
      {"candidates", Json::array({openCandidate(a), openCandidate(b)})},
      {"duration_mismatch", durationMismatch(a, b)},
      {"duration_delta_ms", finiteOr(std::abs(a.durationMs() - b.durationMs()), 0.0)},
      {"loudness_match", loudnessMatch(session, Shape::Open)},
      {"sample_rate_mismatch", a.sample_rate != b.sample_rate},
      {"channel_count_mismatch", a.channels != b.channels},
      {"alignment", alignmentJson(session.alignment)}};
  // Frame counts are only comparable at a common rate; otherwise the member
  // is absent rather than null.
  if (a.sample_rate == b.sample_rate)
    document["duration_delta_samples"] = a.frames > b.frames ? a.frames - b.frames : b.frames - a.frames;
  if (session.lane_src) document["source"] = openCandidate(*session.lane_src);
  return document;
}

}  // namespace

Json sessionDocument(const Session& session) {
  return session.blind ? blindDocument(session) : openDocument(session);
}

Json openLoudnessMatch(const Session& session) { return loudnessMatch(session, Shape::Open); }

}  // namespace qm
