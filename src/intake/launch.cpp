#include "intake/intake.h"

#include <new>

#include "common/os_random.h"
#include "intake/lane_loader.h"
#include "intake/pair_estimates.h"
#include "session/blind_checks.h"

namespace qm {

std::expected<bool, std::string> coinFlip() {
  auto byte = randomBytes(1);
  if (!byte) return std::unexpected(byte.error());
  return (static_cast<unsigned char>((*byte)[0]) & 1u) != 0;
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
  // proxy, loudness and alignment downmix no longer need them. The labels are
  // final here, so a blind session's estimates name only the blind labels.
  std::vector<LaneRequest> requests = {{"A", spec_a, blind}, {"B", spec_b, blind}};
  std::vector<AlignmentPair> pairs = {{1, 0}};
  if (source) {
    requests.push_back({"SRC", *source, Blindness::Open});
    pairs.push_back({0, 2});
    pairs.push_back({1, 2});
  }
  auto loaded = loadLanes(requests, pairs, cache, session.audio_routes, loudness, progress);
  if (!loaded) return std::unexpected(loaded.error());
  try {
    session.alignment = estimatePairs(*loaded, pairs, cache);
  } catch (const std::bad_alloc&) {
    return std::unexpected(LaunchError::undecodable(loaded->lanes.front().facts.path, notEnoughMemory(0)));
  }
  LoadedLane* lane_a = &loaded->lanes[0];
  LoadedLane* lane_b = &loaded->lanes[1];
  LoadedLane* lane_src = source ? &loaded->lanes[2] : nullptr;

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

  return session;
}

}  // namespace qm
