/*
 * Picks the frame reader by the proxy's container: a FLAC lane goes to the libFLAC reader, any
 * other kind to the WAV reader.
 */
#include "playback/frame_source.h"

#include "playback/flac_pages.h"
#include "playback/wav_pages.h"

namespace qm {

std::expected<std::unique_ptr<FrameSource>, PlaybackDamaged> openFrameSource(const ServedLane& lane,
                                                                             std::uint64_t start) {
  return lane.kind == ProxyKind::Flac ? openFlacFrames(lane, start) : openWavFrames(lane, start);
}

}  // namespace qm
