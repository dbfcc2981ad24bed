#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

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

// What playback needs to put the lanes in time with each other, and nothing
// the page could read the pair's relation from beyond that: per label the
// frames of the lane to skip at its start, at A's rate, and the sign to play
// it with. Lanes are placed by walking the clear pairs outwards from A; a
// pair that would place a lane a second time is passed over, and a lane no
// clear pair reaches, or that needs no change, carries 0 and 1 like any
// other. The skips are then counted from the smallest, so none is negative:
// measured from A, a delayed B would lengthen the time line in one
// assignment of the files and not in the other, and the page shows it.
Json laneShifts(const Session& session) {
  struct Shift {
    std::int64_t frames = 0;
    int sign = 1;
  };
  std::map<std::string, Shift> placed{{session.lane_a.label, {}}};
  const std::uint32_t rate = session.lane_a.sample_rate;
  std::vector<std::string> queue{session.lane_a.label};
  for (std::size_t next = 0; next < queue.size(); ++next) {
    const std::string from = queue[next];
    for (const auto& pair : session.alignment) {
      if (pair.unclear) continue;
      const bool forward = pair.reference == from && !placed.contains(pair.lane);
      const bool backward = pair.lane == from && !placed.contains(pair.reference);
      if (!forward && !backward) continue;
      const double scale = pair.sample_rate ? static_cast<double>(rate) / pair.sample_rate : 1.0;
      const auto frames = static_cast<std::int64_t>(std::llround(static_cast<double>(pair.lag_samples) * scale));
      const Shift base = placed[from];
      const std::string& other = forward ? pair.lane : pair.reference;
      placed[other] = {forward ? base.frames + frames : base.frames - frames, base.sign * pair.polarity};
      queue.push_back(other);
    }
  }
  std::vector<const CandidateFacts*> lanes{&session.lane_a, &session.lane_b};
  if (session.lane_src) lanes.push_back(&*session.lane_src);
  std::int64_t earliest = 0;
  for (const CandidateFacts* lane : lanes)
    if (placed.contains(lane->label)) earliest = std::min(earliest, placed[lane->label].frames);
  Json shifts = Json::object();
  for (const CandidateFacts* lane : lanes) {
    const Shift shift = placed.contains(lane->label) ? placed[lane->label] : Shift{};
    shifts[lane->label] = Json{{"skip_frames", shift.frames - earliest}, {"sign", shift.sign}};
  }
  return shifts;
}

// How a switch between A and B crossfades, for a page that is told no
// correlation: equal gain when their estimate is clear, since the page plays
// a blind pair compensated and so positively correlated; equal power
// otherwise. The estimate is the same whichever file is A, so the shape says
// nothing about the assignment.
bool sameSignal(const Session& session, const std::string& one, const std::string& other) {
  const auto is_pair = [&](const AlignmentEstimate& pair) {
    return (pair.lane == one && pair.reference == other) || (pair.lane == other && pair.reference == one);
  };
  const auto pair = std::ranges::find_if(session.alignment, is_pair);
  return pair != session.alignment.end() && !pair->unclear && pair->correlation > 0;
}

const char* pairFade(const Session& session) {
  return sameSignal(session, session.lane_a.label, session.lane_b.label) ? "equal-gain" : "equal-power";
}

// A switch between the source and either candidate fades one way for both,
// equal gain only when both are the source's signal: a shape that differed
// between the two would tell which file is which.
const char* sourceFade(const Session& session) {
  const std::string& source = session.lane_src->label;
  return sameSignal(session, session.lane_a.label, source) && sameSignal(session, session.lane_b.label, source)
             ? "equal-gain"
             : "equal-power";
}

Json blindDocument(const Session& session) {
  Json document{{"blind", true},
                {"candidates", Json::array({blindCandidate(session.lane_a),
                                            blindCandidate(session.lane_b)})},
                {"loudness_match", loudnessMatch(session, Shape::Blind)},
                {"lane_shifts", laneShifts(session)},
                {"pair_fade", pairFade(session)}};
  if (session.lane_src) {
    document["source"] = openCandidate(*session.lane_src);
    document["source_fade"] = sourceFade(session);
  }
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

Json alignmentJson(const std::vector<AlignmentEstimate>& estimates) {
  Json out = Json::array();
  for (const auto& estimate : estimates) {
    Json entry{{"lane", estimate.lane}, {"reference", estimate.reference}};
    if (estimate.unclear) {
      entry["unclear"] = unclearReason(*estimate.unclear);
    } else {
      entry["lag_samples"] = estimate.lag_samples;
      entry["lag_ms"] = estimate.lagMs();
      entry["polarity"] = estimate.polarity;
      entry["correlation"] = estimate.correlation;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace qm
