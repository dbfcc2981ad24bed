#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <memory>
#include <vector>

#include "common/text.h"
#include "cache/proxy_cache.h"
#include "cache/proxy_names.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entries of `dir` in listing order, without "." and "..".
std::expected<std::vector<fs::path>, std::string> listDirectory(const fs::path& dir) {
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return std::unexpected(osErrorText(errno));
  std::vector<fs::path> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(osErrorText(errno));
      return entries;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.push_back(dir / entry->d_name);
  }
}

// The cache holds only what it wrote itself, so links, directories and
// devices found there are someone else's and are left alone.
struct CachedFile {
  fs::path path;
  struct timespec accessed;
  std::uint64_t size;
};

// Which entries a listing yields besides regular files.
enum class Strays {
  Skip,
  // Links, FIFOs, sockets and devices under a proxy or temporary name: only
  // someone else can have put them there, and a FIFO or a link to a device
  // under a proxy name would stall whoever opens it. Directories stay.
  UnderCacheNames,
};

// True unless the process is known to be gone: EPERM means it runs under
// another user.
bool processRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// A temporary that another running instance is writing. Our own process id on
// a temporary can only be a dead namesake's whenever the cache is listed:
// before any lane is loaded, or after every write of this launch is done.
bool liveTemporary(const std::string& name) {
  auto owner = temporaryOwner(name);
  return owner && *owner != ::getpid() && processRuns(*owner);
}

bool cacheName(const std::string& name) {
  return isProxyName(name) || isFactsName(name) || isChecksumsName(name) || temporaryOwner(name).has_value();
}

std::expected<std::vector<CachedFile>, std::string> listCachedFiles(const fs::path& dir, Strays strays) {
  auto entries = listDirectory(dir);
  if (!entries) return std::unexpected(entries.error());
  std::vector<CachedFile> files;
  for (auto& path : *entries) {
    // Removing another launch's temporary would fail that launch; it is
    // renamed into place or removed by its writer soon enough.
    if (liveTemporary(path.filename().native())) continue;
    struct stat metadata;
    if (::lstat(path.c_str(), &metadata) != 0) continue;
    if (S_ISREG(metadata.st_mode)) {
      files.push_back({std::move(path), metadata.st_atim, static_cast<std::uint64_t>(metadata.st_size)});
    } else if (strays == Strays::UnderCacheNames && !S_ISDIR(metadata.st_mode) &&
               cacheName(path.filename().native())) {
      files.push_back({std::move(path), metadata.st_atim, 0});
    }
  }
  return files;
}

// A proxy, its facts file and its checksums are one entry: the others are
// worthless without the proxy, so they count toward the budget with it and
// leave with it, and the entry is as recent as its proxy.
struct CacheEntry {
  std::vector<fs::path> paths;
  std::vector<std::uint64_t> sizes;
  struct timespec accessed;
  std::uint64_t size = 0;
  bool has_proxy = false;
};

bool newer(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

std::vector<CacheEntry> groupEntries(std::vector<CachedFile> files) {
  std::vector<CacheEntry> entries;
  std::map<std::string, std::size_t> by_digest;
  for (auto& file : files) {
    const std::string name = file.path.filename().native();
    const bool proxy = isProxyName(name);
    std::optional<std::size_t> index;
    if (proxy || isFactsName(name) || isChecksumsName(name)) {
      auto [it, inserted] = by_digest.try_emplace(name.substr(0, 64), entries.size());
      if (!inserted) index = it->second;
    }
    if (!index) {
      entries.push_back({{}, {}, file.accessed, 0, false});
      index = entries.size() - 1;
    }
    CacheEntry& entry = entries[*index];
    if (proxy && (!entry.has_proxy || newer(file.accessed, entry.accessed))) entry.accessed = file.accessed;
    entry.has_proxy = entry.has_proxy || proxy;
    entry.paths.push_back(std::move(file.path));
    entry.sizes.push_back(file.size);
    entry.size += file.size;
  }
  return entries;
}

}  // namespace

std::expected<ProxyCache, LaunchError> openProxyCache(std::uint64_t max_bytes) {
  fs::path base;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && *xdg != '\0') {
    base = xdg;
  } else if (home != nullptr) {
    base = fs::path(home) / ".cache";
  } else {
    return std::unexpected(LaunchError::plain("neither XDG_CACHE_HOME nor HOME set"));
  }
  ProxyCache cache{base / "quellmark-compare", max_bytes};
  std::error_code error;
  // Missing parents are created too, with 0777 before the umask.
  fs::create_directories(cache.dir, error);
  if (error) return std::unexpected(LaunchError::plain(osErrorText(error)));
  return cache;
}

std::expected<ClearReport, std::string> clearProxyCache(const ProxyCache& cache) {
  auto files = listCachedFiles(cache.dir, Strays::UnderCacheNames);
  if (!files) return std::unexpected(files.error());
  ClearReport report;
  for (const auto& file : *files) {
    // A file another run removed first, or one that cannot go, is not counted.
    if (::unlink(file.path.c_str()) != 0) continue;
    ++report.files;
    report.bytes += file.size;
  }
  return report;
}

void removeStaleTemporaries(const ProxyCache& cache) {
  auto entries = listDirectory(cache.dir);
  if (!entries) return;
  for (const auto& path : *entries) {
    const std::string name = path.filename().native();
    if (!temporaryOwner(name) || liveTemporary(name)) continue;
    struct stat metadata;
    if (::lstat(path.c_str(), &metadata) != 0 || S_ISDIR(metadata.st_mode)) continue;
    (void)::unlink(path.c_str());
  }
}

std::expected<void, std::string> pruneProxyCache(const ProxyCache& cache) {
  auto files = listCachedFiles(cache.dir, Strays::Skip);
  if (!files) return std::unexpected(files.error());
  std::uint64_t total = 0;
  for (const auto& file : *files) total += file.size;
  if (total <= cache.max_bytes) return {};

  auto entries = groupEntries(std::move(*files));
  // Least recently used first; ties keep the listing order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CacheEntry& a, const CacheEntry& b) { return newer(b.accessed, a.accessed); });
  for (const auto& entry : entries) {
    if (total <= cache.max_bytes) break;
    for (std::size_t i = 0; i < entry.paths.size(); ++i)
      if (::unlink(entry.paths[i].c_str()) == 0) total -= entry.sizes[i];
  }
  return {};
}

}  // namespace qm
