#pragma once
// Frames of a WAV proxy (more than 8 channels, WAVE_FORMAT_EXTENSIBLE with a
// 68-byte header) read straight from its data chunk, every block read checked
// against the lane's block checksums.
#include <cstdint>
#include <expected>
#include <memory>

#include "playback/frame_source.h"

namespace qm {

// The proxy's 68-byte header. Failure: not a proxy's header, or a data chunk
// longer than the file.
std::expected<ProxyHeader, PlaybackDamaged> readWavHeader(int fd, std::uint64_t file_size);

std::expected<std::unique_ptr<FrameSource>, PlaybackDamaged> openWavFrames(const ServedLane& lane,
                                                                          std::uint64_t start);

}  // namespace qm
