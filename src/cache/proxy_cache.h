#pragma once
// The per-user proxy cache: where it is, its byte budget, and clearing and
// pruning it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "common/launch_error.h"

namespace qm {

enum class ProxyKind { Flac, Wav };

// What identifies the proxy file that was written for a content, beyond what
// its header repeats of the facts: its length, and for a FLAC proxy the MD5 of
// the samples that STREAMINFO carries (32 lowercase hexadecimal digits), for a
// WAV proxy the size of its data chunk. A proxy that differs is replaced, and
// never served.
struct ProxyIdentity {
  std::uint64_t bytes = 0;
  std::string md5;               // FLAC only
  std::uint64_t data_bytes = 0;  // WAV only
  bool operator==(const ProxyIdentity&) const = default;
};

struct BlockChecksums;

// A lane's playback copy as the launch vouches for it: where it is, and what
// the file found there must be to be served as the lane.
struct PlaybackProxy {
  std::filesystem::path path;
  ProxyKind kind = ProxyKind::Flac;
  ProxyIdentity identity;
  // WAV only: the CRC of each block of its data chunk, checked as pages read
  // them. Shared, read-only, by every request for the lane.
  std::shared_ptr<const BlockChecksums> blocks;
};

// Flac up to 8 channels, Wav from 9.
ProxyKind proxyKindFor(std::uint16_t channels);

// "flac" or "wav": the proxy file's extension.
const char* proxyExtension(ProxyKind kind);

// The budget when none is given: 2 GiB.
inline constexpr std::uint64_t kDefaultCacheBytes = std::uint64_t{2} << 30;

struct ProxyCache {
  std::filesystem::path dir;
  std::uint64_t max_bytes = kDefaultCacheBytes;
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

}  // namespace qm
