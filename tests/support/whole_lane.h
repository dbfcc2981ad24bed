#pragma once
// Whole-lane forms of the launch's streaming steps, for tests and the bench:
// a lane decoded into one DecodedAudio, encoded, measured, downmixed, cached
// or estimated in one call. The program itself never holds a lane whole.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "analysis/alignment.h"
#include "audio/decoded_audio.h"
#include "cache/proxy_cache.h"
#include "common/launch_error.h"
#include "common/uninitialised.h"
#include "intake/intake.h"
#include "session/session.h"

namespace qm {

class MediaStream;

// Decodes a WAV or FLAC stream or file whole; failure: the reason text.
std::expected<DecodedAudio, std::string> decodeAudio(MediaStream& stream);
std::expected<DecodedAudio, std::string> decodeAudio(const std::filesystem::path& path);

// The whole FLAC stream of `audio`, encoded with `workers` threads (0 counts
// as 1); the bytes do not depend on their number.
std::expected<std::string, std::string> encodeFlac(const DecodedAudio& audio, unsigned workers);

// The MD5 that a FLAC proxy of `audio` carries in STREAMINFO, in hexadecimal.
std::expected<std::string, std::string> samplesMd5Hex(const DecodedAudio& audio);

// The complete bytes of a proxy file of `kind`, or a reason text.
std::expected<std::string, std::string> encodeProxy(const DecodedAudio& audio, ProxyKind kind);

// The proxy at `path`, whose whole file is `bytes`, as a launch vouches for
// it: its length, STREAMINFO's MD5 or the WAV data size, and a WAV proxy's
// block checksums.
PlaybackProxy vouchedProxy(const std::filesystem::path& path, ProxyKind kind, std::string_view bytes);

// Reuses or writes "{sha256}.{flac|wav}" in the cache, as lane loading does;
// returns a reason text on failure.
std::expected<PlaybackProxy, std::string> produceProxy(const ProxyCache& cache, const std::string& sha256,
                                                       const DecodedAudio& audio);

// BS.1770 gated integrated loudness of the whole lane in LUFS (-infinity
// below the gate), or the meter's reason text.
std::expected<double, std::string> measureIntegratedLoudness(const DecodedAudio& audio);

// The lane's 16-bit mono downmix, as MonoDownmixer makes it.
UninitialisedVector<std::int16_t> monoDownmix(const DecodedAudio& audio);

// Estimates `lane` against `reference`, as a launch estimates one pair.
AlignmentEstimate estimateAlignment(const AlignmentLane& lane, const AlignmentLane& reference);

// Reads, hashes, checks, decodes and proxies one lane, and registers its
// route, as a launch of that lane alone.
std::expected<LoadedLane, LaunchError> loadLane(const std::string& label, const LaneSpec& lane_spec,
                                                const ProxyCache& cache, AudioRoutes& routes,
                                                LoudnessMatching loudness, Blindness blind);

}  // namespace qm
