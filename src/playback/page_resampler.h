#pragma once
// Pages of a lane at another rate than the session's, resampled by libsoxr
// with the recipe of resampling_recipe.h. A page starts its resampler at a
// frame where the two rates meet exactly, early enough that the filter's
// memory of the (absent) earlier input has died away before the page's first
// frame: a paged lane equals the same lane resampled whole, bit for bit but
// for libsoxr's double-precision rounding, which follows where its FFT blocks
// start and so where a page starts. About one sample in fifty million (two in
// 105 million over seven ratios) lands on another float: one step away, or
// near silence at most 1e-15 of full scale.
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
