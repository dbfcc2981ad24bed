#pragma once
// The alignment of the lane pairs a session shows, once its lanes are loaded.
#include <vector>

#include "analysis/alignment.h"
#include "cache/proxy_cache.h"
#include "intake/lane_loader.h"

namespace qm {

// Each pair's estimate, from the cache where it has one, else from the two
// lanes' downmixes, which are freed here; new estimates are then kept in the
// cache. Results in pair order.
std::vector<AlignmentEstimate> estimatePairs(LoadedLanes& loaded, const std::vector<AlignmentPair>& pairs,
                                             const ProxyCache& cache);

}  // namespace qm
