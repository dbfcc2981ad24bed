#include "common/file_io.h"

#include "common/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qm {

std::expected<std::string, int> readWholeFile(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  std::string bytes;
  // Proxies run to tens of megabytes: take the room once when the size is known.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::expected<void, int> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> writeThroughTemporary(
    const std::filesystem::path& temporary, const std::filesystem::path& final_path,
    const std::function<std::expected<void, std::string>(int fd)>& fill) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(temporary.c_str(), kFlags, 0644);
  if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0) fd = ::open(temporary.c_str(), kFlags, 0644);
  if (fd < 0) return std::unexpected(osErrorText(errno));
  std::expected<void, std::string> written;
  try {
    written = fill(fd);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  // Without the flush a crash could leave an empty file under the final name.
  if (written && ::fsync(fd) != 0) written = std::unexpected(osErrorText(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(osErrorText(errno));
  if (written && ::rename(temporary.c_str(), final_path.c_str()) != 0) written = std::unexpected(osErrorText(errno));
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace qm
