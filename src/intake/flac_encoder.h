#pragma once
// Native FLAC encoding of decoded audio for playback proxies (RFC 9639).
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "intake/intake.h"

namespace qm {

class WorkPool;

// Samples per channel in every block but a stream's last.
inline constexpr std::uint32_t kFlacBlockSize = 4096;

// Receives the stream in pieces: `bytes` belong at `offset` of the file.
using FlacWriter = std::function<std::expected<void, std::string>(std::uint64_t offset, std::string_view bytes)>;

// The whole stream: "fLaC", a STREAMINFO block that is the only metadata
// block, then the frames. Blocks are encoded on one worker thread per
// available processor; the bytes do not depend on the number of workers.
// Failures are "flac config: {}", "flac encode: {}" or "flac serialize: {}".
std::expected<std::string, std::string> encodeFlac(const DecodedAudio& audio);

// The same with an explicit worker count (0 counts as 1), so that tests can
// show the output is independent of it.
std::expected<std::string, std::string> encodeFlac(const DecodedAudio& audio, unsigned workers);

// The same stream, encoded in runs of blocks on `pool` (at least `min_runs`
// of them) and handed to `write` as it is made: the frames in stream order
// from just after the header, each run dropped once written, then the
// fixed-size header at offset 0, which needs the whole signal's MD5 and frame
// sizes. `encoded` (optional) hears of each run's frames once written, on the
// calling thread. Returns the stream's length, or the first failure (an
// encoder's reason text or the writer's).
std::expected<std::uint64_t, std::string> encodeFlacStream(const DecodedAudio& audio, WorkPool& pool,
                                                          unsigned min_runs, const FlacWriter& write,
                                                          const std::function<void(std::uint64_t)>& encoded = {});

// RFC 9639 8.2: the MD5 of the samples as little-endian signed integers of
// ceil(bits / 8) bytes, interleaved, in 32 lowercase hexadecimal digits: what
// a FLAC proxy of `audio` carries in STREAMINFO. Failure: the reason text.
std::expected<std::string, std::string> samplesMd5Hex(const DecodedAudio& audio);

}  // namespace qm
