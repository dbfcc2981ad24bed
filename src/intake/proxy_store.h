#pragma once
// The cache's side of lane loading: whether a cached proxy can be trusted for
// facts known beforehand, reusing it, and writing a fresh one from decoded
// audio without holding the encoded stream whole.
#include <filesystem>
#include <string>

#include "intake/facts_file.h"
#include "intake/intake.h"
#include "intake/load_progress.h"

namespace qm {

class WorkPool;

// Flac up to 8 channels, Wav from 9.
ProxyKind proxyKindFor(std::uint16_t channels);

// The cache directory joined with "{sha256}.{flac|wav}".
std::filesystem::path proxyPath(const ProxyCache& cache, const std::string& sha256, ProxyKind kind);

// True when the cache holds a regular file under the proxy's name whose
// header (FLAC STREAMINFO rate, channels, bits and total samples; the WAV
// proxy's 68 bytes and data size) is what audio with `facts` encodes to.
bool proxyAgrees(const ProxyCache& cache, const std::string& sha256, const LaneFacts& facts);

// The cached proxy, its access time and its facts file's refreshed so that
// pruning keeps the pair longest. Failures to refresh are ignored.
PlaybackProxy reuseProxy(const ProxyCache& cache, const std::string& sha256, ProxyKind kind);

// Encodes `audio` into the cache through an exclusive temporary, fsync'd and
// renamed into place; FLAC runs are encoded on `pool` and written as they
// complete. `progress` (optional) advances by the frames written. Failure: the
// encoder's reason text or the operating system's error text; the temporary
// is gone either way.
std::expected<PlaybackProxy, std::string> writeProxy(const ProxyCache& cache, const std::string& sha256,
                                                     const DecodedAudio& audio, WorkPool& pool,
                                                     LaneProgress* progress);

}  // namespace qm
