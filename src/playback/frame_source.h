#pragma once
// A lane's frames read in order from some frame onwards, whatever the proxy's
// container.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "playback/served_lane.h"

namespace qm {

// The header facts of a proxy file, as its container states them.
struct ProxyHeader {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint32_t bits = 0;
  std::uint64_t frames = 0;
  std::uint32_t block_size = 0;  // FLAC with a fixed block size; 0 otherwise
  std::string md5;               // FLAC: STREAMINFO's MD5 of the samples, hexadecimal
  std::uint64_t data_bytes = 0;  // WAV: the data chunk's size
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Fills `out` with the next out.size() / channels frames, interleaved, each
  // sample in the signed range of the lane's bits. A proxy that cannot give
  // them all, exactly and intact, is damaged.
  virtual std::expected<void, PlaybackDamaged> read(std::span<std::int32_t> out) = 0;
};

// The lane's frames from `start` (below the lane's frame count) onwards.
std::expected<std::unique_ptr<FrameSource>, PlaybackDamaged> openFrameSource(const ServedLane& lane,
                                                                             std::uint64_t start);

}  // namespace qm
