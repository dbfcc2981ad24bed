#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/text.h"
#include "intake/intake.h"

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

std::expected<std::vector<CachedFile>, std::string> listCachedFiles(const fs::path& dir) {
  auto entries = listDirectory(dir);
  if (!entries) return std::unexpected(entries.error());
  std::vector<CachedFile> files;
  for (auto& path : *entries) {
    struct stat metadata;
    if (::lstat(path.c_str(), &metadata) != 0 || !S_ISREG(metadata.st_mode)) continue;
    files.push_back({std::move(path), metadata.st_atim, static_cast<std::uint64_t>(metadata.st_size)});
  }
  return files;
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
  auto files = listCachedFiles(cache.dir);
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

std::expected<void, std::string> pruneProxyCache(const ProxyCache& cache) {
  auto files = listCachedFiles(cache.dir);
  if (!files) return std::unexpected(files.error());
  std::uint64_t total = 0;
  for (const auto& file : *files) total += file.size;
  if (total <= cache.max_bytes) return {};

  // Least recently used first; ties keep the listing order.
  std::stable_sort(files->begin(), files->end(), [](const CachedFile& a, const CachedFile& b) {
    if (a.accessed.tv_sec != b.accessed.tv_sec) return a.accessed.tv_sec < b.accessed.tv_sec;
    return a.accessed.tv_nsec < b.accessed.tv_nsec;
  });
  for (const auto& file : *files) {
    if (total <= cache.max_bytes) break;
    if (::unlink(file.path.c_str()) == 0) total -= file.size;
  }
  return {};
}

}  // namespace qm
