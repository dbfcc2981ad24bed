#pragma once
// Native FLAC encoding of decoded audio for playback proxies (RFC 9639).
#include <cstdint>
#include <expected>
#include <string>

#include "intake/intake.h"

namespace qm {

// Samples per channel in every block but a stream's last.
inline constexpr std::uint32_t kFlacBlockSize = 4096;

// The whole stream: "fLaC", a STREAMINFO block that is the only metadata
// block, then the frames. Blocks are encoded on one worker thread per
// available processor; the bytes do not depend on the number of workers.
// Failures are "flac config: {}", "flac encode: {}" or "flac serialize: {}".
std::expected<std::string, std::string> encodeFlac(const DecodedAudio& audio);

// The same with an explicit worker count (0 counts as 1), so that tests can
// show the output is independent of it.
std::expected<std::string, std::string> encodeFlac(const DecodedAudio& audio, unsigned workers);

}  // namespace qm
