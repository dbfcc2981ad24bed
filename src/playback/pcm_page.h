#pragma once
// A page of a lane's samples: frames [start, start + frames) at the served
// rate, clipped at the lane's end, interleaved little-endian in the lane's
// sample format.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "playback/served_lane.h"

namespace qm {

// A page asks for at most this many frames...
inline constexpr std::uint64_t kMaxPageFrames = 1048576;
// ...and its body may hold at most this many bytes, so that one request never
// holds more than a few dozen megabytes however wide the lane.
inline constexpr std::uint64_t kMaxPageBytes = 32ULL * 1024 * 1024;

// Why a request for `frames` frames from `start` is refused, or nothing when
// it may be served: a length outside 1..kMaxPageFrames, a body over
// kMaxPageBytes, or a start at or past the lane's end.
std::optional<std::string> pageRefusal(const ServedLane& lane, std::uint64_t start, std::uint64_t frames);

struct PcmPage {
  std::uint64_t start = 0;
  std::uint64_t frames = 0;  // in `bytes`, after clipping at the lane's end
  std::string bytes;
};

// The page, for a request pageRefusal accepts. Failure: the proxy is damaged.
std::expected<PcmPage, PlaybackDamaged> readPcmPage(const ServedLane& lane, std::uint64_t start,
                                                    std::uint64_t frames);

}  // namespace qm
