#include "session/session.h"

#include <cmath>

#include "common/os_random.h"
#include "session/blind_checks.h"

namespace qm {

std::expected<bool, std::string> coinFlip() {
  auto byte = randomBytes(1);
  if (!byte) return std::unexpected(byte.error());
  return (static_cast<unsigned char>((*byte)[0]) & 1u) != 0;
}

bool durationMismatch(const CandidateFacts& a, const CandidateFacts& b) {
  if (a.sample_rate == b.sample_rate) return a.frames != b.frames;
  return std::abs(a.durationMs() - b.durationMs()) > 0.5;
}

std::expected<Session, LaunchError> buildSession(const LaneSpec& first, const LaneSpec& second,
                                                 const std::optional<LaneSpec>& source,
                                                 const ProxyCache& cache, LoudnessMatching loudness,
                                                 Blindness blind, LoadProgress* progress) {
  Session session;
  session.blind = blind == Blindness::Blind;

  // The coin is flipped before any file is opened, so an unreadable
  // randomness source fails the launch without touching the lanes.
  bool swap = false;
  if (session.blind) {
    auto flip = coinFlip();
    if (!flip) return std::unexpected(LaunchError::randomness(flip.error()));
    swap = *flip;
  }
  const LaneSpec& spec_a = swap ? second : first;
  const LaneSpec& spec_b = swap ? first : second;

  // The lanes load overlapped; each lane's decoded samples go as soon as its
  // proxy and loudness no longer need them.
  // Every lane's downmix feeds the alignment estimates below.
  std::vector<LaneRequest> requests = {{"A", spec_a, blind, true}, {"B", spec_b, blind, true}};
  if (source) requests.push_back({"SRC", *source, Blindness::Open, true});
  auto loaded = loadLanes(requests, cache, session.audio_routes, loudness, progress);
  if (!loaded) return std::unexpected(loaded.error());
  LoadedLane* lane_a = &(*loaded)[0];
  LoadedLane* lane_b = &(*loaded)[1];
  LoadedLane* lane_src = source ? &(*loaded)[2] : nullptr;

  if (loudness == LoudnessMatching::On) {
    std::optional<double> src_lufs;
    if (lane_src) src_lufs = lane_src->measured_lufs.value_or(0.0);
    session.loudness = computeLoudnessMatch(lane_a->measured_lufs.value_or(0.0),
                                            lane_b->measured_lufs.value_or(0.0), src_lufs);
  }

  session.lane_a = std::move(lane_a->facts);
  session.lane_b = std::move(lane_b->facts);
  if (lane_src) session.lane_src = std::move(lane_src->facts);

  if (session.blind) {
    if (auto refusal = blindRefusal(session.lane_a, session.lane_b))
      return std::unexpected(LaunchError::blindRefused(std::move(*refusal)));
  }

  // The labels are final here, so a blind session's estimates name only the
  // blind labels. The downmixes are freed as soon as the estimates exist.
  const auto alignmentLane = [](const CandidateFacts& facts, const LoadedLane& loaded) {
    return AlignmentLane{facts.label, facts.sample_rate, loaded.mono_downmix};
  };
  std::vector<std::pair<AlignmentLane, AlignmentLane>> pairs = {
      {alignmentLane(session.lane_b, *lane_b), alignmentLane(session.lane_a, *lane_a)}};
  if (lane_src) {
    pairs.emplace_back(alignmentLane(session.lane_a, *lane_a), alignmentLane(*session.lane_src, *lane_src));
    pairs.emplace_back(alignmentLane(session.lane_b, *lane_b), alignmentLane(*session.lane_src, *lane_src));
  }
  session.alignment = estimateAlignments(pairs);
  pairs.clear();
  for (LoadedLane* loaded : {&*lane_a, &*lane_b}) std::vector<std::int16_t>().swap(loaded->mono_downmix);
  if (lane_src) std::vector<std::int16_t>().swap(lane_src->mono_downmix);
  return session;
}

}  // namespace qm
