#pragma once
// Pages of a lane at another rate than the session's, resampled by libsoxr
// with its very-high-quality recipe. A page starts its resampler at a frame
// where the two rates meet exactly, early enough that the filter's memory of
// the (absent) earlier input has died away before the page's first frame: a
// paged lane equals the same lane resampled whole.
#include <cstdint>
#include <expected>
#include <vector>

#include "playback/served_lane.h"

namespace qm {

// Served frames [start, start + frames) of a resampled lane (the window lies
// within the lane), interleaved, each sample scaled to ±1 as
// x / 2^(bits - 1) before resampling. Failure: the proxy is damaged. A
// resampler that cannot be made throws std::bad_alloc.
std::expected<std::vector<float>, PlaybackDamaged> resamplePage(const ServedLane& lane, std::uint64_t start,
                                                               std::uint64_t frames);

}  // namespace qm
