#pragma once
// Frames of a FLAC proxy decoded by libFLAC from the frame that holds the
// first one wanted, every frame's CRC checked (RFC 9639 9.1.8, 9.3).
#include <cstdint>
#include <expected>
#include <memory>

#include "playback/frame_source.h"

namespace qm {

// "fLaC" and STREAMINFO, which a proxy always carries as its only metadata
// block. Failure: the file does not start so.
std::expected<ProxyHeader, PlaybackDamaged> readFlacHeader(int fd, std::uint64_t file_size);

std::expected<std::unique_ptr<FrameSource>, PlaybackDamaged> openFlacFrames(const ServedLane& lane,
                                                                           std::uint64_t start);

}  // namespace qm
