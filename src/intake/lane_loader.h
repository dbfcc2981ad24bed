#pragma once
// Loading every lane of a session at once, overlapped, with the alignment of
// the lane pairs the session shows.
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "intake/intake.h"
#include "launch_error.h"
#include "session/alignment.h"

namespace qm {

class LoadProgress;

struct LaneRequest {
  std::string label;  // "A", "B" or "SRC"
  LaneSpec spec;
  Blindness blind = Blindness::Open;
};

// Two lanes whose alignment is estimated, as indexes into the requests: the
// lane's lag against the reference.
struct AlignmentPair {
  std::size_t lane = 0;
  std::size_t reference = 0;
};

struct LoadedLanes {
  std::vector<LoadedLane> lanes;        // in request order
  std::vector<AlignmentEstimate> alignment;  // in pair order
};

// Loads every lane as loadLane does, overlapped: each lane is hashed on a
// thread of its own, lanes are decoded in order with at most two lanes'
// samples in memory, and every lane's proxy encode and loudness pass share
// one pool of workers. Then each pair's alignment is estimated from the lanes'
// mono downmixes, or taken from the cache, which keeps every estimate made.
// A content whose facts, proxy and pair estimates are cached is only hashed.
// Routes are registered in lane order; the failure reported is the first in
// lane order. `progress` (optional) receives a status per lane.
std::expected<LoadedLanes, LaunchError> loadLanes(const std::vector<LaneRequest>& requests,
                                                  const std::vector<AlignmentPair>& pairs, const ProxyCache& cache,
                                                  AudioRoutes& routes, LoudnessMatching loudness,
                                                  LoadProgress* progress = nullptr);

}  // namespace qm
