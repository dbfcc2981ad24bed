#pragma once
// Loading every lane of a session at once, overlapped, with the alignment of
// the lane pairs the session shows.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "intake/intake.h"
#include "cache/facts_file.h"
#include "common/launch_error.h"
#include "common/uninitialised.h"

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
  std::vector<LoadedLane> lanes;  // in request order
  // Per lane: its mono downmix when a pair it is part of is not cached.
  std::vector<UninitialisedVector<std::int16_t>> downmixes;
  // Per pair: its estimate as the cache holds it, if it does.
  std::vector<std::optional<CachedAlignment>> cached;
};

// Loads every lane, overlapped: each lane is hashed on a thread of its own,
// at most two lanes decode at once, in lane order, and every lane's proxy
// encode shares one pool of workers. A lane is decoded once, block by block,
// and each block feeds its proxy, its loudness and the mono downmix that the
// pairs not cached need. A content whose facts, proxy and pair estimates are
// cached is only hashed.
// Routes are registered in lane order; the failure reported is the first in
// lane order. `progress` (optional) receives a status per lane.
std::expected<LoadedLanes, LaunchError> loadLanes(const std::vector<LaneRequest>& requests,
                                                  const std::vector<AlignmentPair>& pairs, const ProxyCache& cache,
                                                  AudioRoutes& routes, LoudnessMatching loudness,
                                                  LoadProgress* progress = nullptr);

}  // namespace qm
