#pragma once
// The cache's side of lane loading: whether a cached proxy can be trusted for
// facts known beforehand, reusing it, and writing a fresh one from decoded
// audio without holding the encoded stream whole.
#include <filesystem>
#include <optional>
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

// The identity of the regular file under the proxy's name when its header
// (FLAC STREAMINFO rate, channels, bits and total samples; the WAV proxy's
// 68 bytes and data size) is what audio with `facts` encodes to; nullopt when
// there is none, or something else is there.
std::optional<ProxyIdentity> inspectProxy(const ProxyCache& cache, const std::string& sha256, const LaneFacts& facts);

// True when the cached proxy's header agrees with `facts` and its identity
// (length, and STREAMINFO's MD5 or the WAV data size) is the one `facts`
// recorded when it was written: a proxy cut short, damaged in its header or
// put there for another content is not trusted.
bool proxyAgrees(const ProxyCache& cache, const std::string& sha256, const LaneFacts& facts);

// Whether a proxy of this identity holds the samples whose MD5 (RFC 9639
// 8.2, hexadecimal) is `samples_md5`; a WAV proxy, which carries none, is
// judged by its header and size alone.
bool proxyHoldsSamples(const ProxyIdentity& identity, ProxyKind kind, const std::string& samples_md5);

// The cached proxy, its access time and its facts file's refreshed so that
// pruning keeps the pair longest. Failures to refresh are ignored.
PlaybackProxy reuseProxy(const ProxyCache& cache, const std::string& sha256, ProxyKind kind);

// Why a proxy could not be written: the encoder refused the audio, or the
// cache could not take the file (the operating system's error text).
struct ProxyWriteError {
  enum class Cause { Encoder, Cache };
  Cause cause = Cause::Cache;
  std::string text;
};

// Encodes `audio` into the cache through an exclusive temporary, fsync'd and
// renamed into place; FLAC runs are encoded on `pool` and written as they
// complete. `progress` (optional) advances by the frames written. The
// temporary is gone after a failure.
std::expected<PlaybackProxy, ProxyWriteError> writeProxy(const ProxyCache& cache, const std::string& sha256,
                                                         const DecodedAudio& audio, WorkPool& pool,
                                                         LaneProgress* progress);

}  // namespace qm
