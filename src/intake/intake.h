#pragma once
// Audio intake: decoding, playback proxies, the proxy cache and lane loading.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/uninitialised.h"
#include "launch_error.h"

namespace qm {

// One lane's input: a file path plus, in project mode, what the manifest says.
struct LaneSpec {
  std::filesystem::path path;  // raw bytes, never required to be UTF-8
  std::optional<std::string> expected_sha256;
  std::optional<std::string> asset;
  std::optional<std::string> project;
};

struct CandidateFacts {
  std::string name;
  std::string path;
  std::string sha256;
  std::string audio_id;
  std::optional<std::string> asset;
  std::optional<std::string> project;
  std::string label;  // "A", "B" or "SRC"
  std::uint64_t size = 0;
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  // frames * 1000 / sample_rate in double precision; 0 when the rate is 0.
  double durationMs() const;
};

// Interleaved samples within the signed range of `bits` (8..24).
struct DecodedAudio {
  UninitialisedVector<std::int32_t> samples;
  std::uint32_t layout = 0;  // channel-position bit mask; channel i = i-th lowest set bit
  std::uint32_t sample_rate = 0;
  std::uint32_t bits = 24;
  std::uint16_t channels = 0;
};

// Decodes a WAV or FLAC file. On failure returns the reason text that lane
// loading wraps as "cannot decode {path}: {reason}".
std::expected<DecodedAudio, std::string> decodeAudio(const std::filesystem::path& path);

enum class ProxyKind { Flac, Wav };

struct PlaybackProxy {
  std::filesystem::path path;
  ProxyKind kind = ProxyKind::Flac;
};

// "audio/flac" or "audio/wav".
const char* contentType(ProxyKind kind);

struct ProxyCache {
  std::filesystem::path dir;
  std::uint64_t max_bytes = 2147483648ULL;
};

struct ClearReport {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Resolves the cache directory from XDG_CACHE_HOME / HOME and creates it.
// Failures carry the message the run flow prints.
std::expected<ProxyCache, LaunchError> openProxyCache(std::uint64_t max_bytes);
// Deletes every regular file in the cache, and links, FIFOs, sockets and
// devices under proxy or temporary names, but never a temporary whose process
// still runs; on failure returns the OS error text.
std::expected<ClearReport, std::string> clearProxyCache(const ProxyCache& cache);
// Removes "{proxy}.{pid}.tmp" entries whose process no longer runs: what an
// interrupted or failed write left. Failures are ignored; called at start-up
// before any lane is loaded.
void removeStaleTemporaries(const ProxyCache& cache);
// Deletes least recently accessed files until the total fits the budget;
// temporaries of running processes are neither counted nor deleted.
std::expected<void, std::string> pruneProxyCache(const ProxyCache& cache);

// The complete bytes of a proxy file of `kind`, or a reason text.
std::expected<std::string, std::string> encodeProxy(const DecodedAudio& audio, ProxyKind kind);
// Reuses or writes "{sha256}.{flac|wav}" in the cache; returns a reason text on failure.
std::expected<PlaybackProxy, std::string> produceProxy(const ProxyCache& cache,
                                                       const std::string& sha256,
                                                       const DecodedAudio& audio);

using AudioRoutes = std::unordered_map<std::string, PlaybackProxy>;

struct LoadedLane {
  CandidateFacts facts;
  std::optional<double> measured_lufs;  // present exactly when loudness matching is on
};

enum class LoudnessMatching { Off, On };
enum class Blindness { Open, Blind };

// Reads, hashes, checks, decodes and proxies one lane, and registers its route.
std::expected<LoadedLane, LaunchError> loadLane(const std::string& label, const LaneSpec& lane_spec,
                                                const ProxyCache& cache, AudioRoutes& routes,
                                                LoudnessMatching loudness, Blindness blind);

}  // namespace qm
