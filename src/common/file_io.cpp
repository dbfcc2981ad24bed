/*
 * Wraps POSIX descriptor calls for whole-file reads, complete writes, regular-file opens and
 * write-then-rename files, and turns errno into std::expected errors. Each loop retries a call
 * interrupted by EINTR, and each partial write resumes at the first unwritten byte. RegularFile
 * and TemporaryFile each own one descriptor; a move hands it over by leaving -1 behind, so only
 * one object closes it. A TemporaryFile is created and filled through fd() or writeAt. It is then
 * either committed, which renames it over the final path, or discarded by its destructor, which
 * closes and unlinks it; writeThroughTemporary runs that sequence around a caller's fill function.
 */
#include "common/file_io.h"

#include <utility>

#include "common/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qm {

std::expected<std::string, int> readWholeFile(const std::filesystem::path& path) {
  int fd;
  // open can be interrupted by a signal before it returns, so it is retried until it gives a
  // descriptor or a real error.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  std::string bytes;
  // Proxies run to tens of megabytes: take the room once when the size is known.
  struct stat info {};
  // The size only sets the reservation. The loop still reads until read() returns 0, so a file
  // that grows, or one that reports no size, is read whole.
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

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() { return std::exchange(fd_, -1); }

std::string RegularFileError::message() const {
  return error == 0 ? std::string("not a regular file") : osErrorText(error);
}

std::expected<RegularFile, RegularFileError> openRegularFile(const std::filesystem::path& path, FileAccess access) {
  const int mode = access == FileAccess::Read ? O_RDONLY : O_WRONLY;
  const int fd = ::open(path.c_str(), mode | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(RegularFileError{errno});
  // From here the descriptor is owned, so each early return below closes it.
  RegularFile file(fd, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(RegularFileError{errno});
  if (!S_ISREG(info.st_mode)) return std::unexpected(RegularFileError{0});
  const int flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK only kept the open from waiting on a FIFO; it is cleared once the file is known to
  // be regular.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(RegularFileError{errno});
  return RegularFile(file.release(), static_cast<std::uint64_t>(info.st_size));
}

std::expected<TemporaryFile, std::string> TemporaryFile::create(const std::filesystem::path& temporary) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(temporary.c_str(), kFlags, 0644);
  // If the unlink fails, the error reported below is the unlink's errno, not the open's.
  if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0) fd = ::open(temporary.c_str(), kFlags, 0644);
  if (fd < 0) return std::unexpected(osErrorText(errno));
  return TemporaryFile(fd, temporary);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

TemporaryFile::~TemporaryFile() { discard(); }

void TemporaryFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
  fd_ = -1;
}

std::expected<void, std::string> TemporaryFile::writeAt(std::uint64_t offset, std::string_view bytes) const {
  while (!bytes.empty()) {
    ssize_t written = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(osErrorText(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

std::expected<void, std::string> TemporaryFile::commit(const std::filesystem::path& final_path) {
  // Without the flush a crash could leave an empty file under the final name.
  std::expected<void, std::string> committed;
  if (::fsync(fd_) != 0) committed = std::unexpected(osErrorText(errno));
  // fd_ becomes -1 before the close, so the destructor's discard neither closes it again nor
  // unlinks the renamed file.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && committed) committed = std::unexpected(osErrorText(errno));
  // Only the first failure is kept: a failed close does not replace an fsync error, and the rename
  // is skipped once anything has failed.
  if (committed && ::rename(path_.c_str(), final_path.c_str()) != 0) committed = std::unexpected(osErrorText(errno));
  if (!committed) ::unlink(path_.c_str());
  return committed;
}

std::expected<void, std::string> writeThroughTemporary(
    const std::filesystem::path& temporary, const std::filesystem::path& final_path,
    const std::function<std::expected<void, std::string>(int fd)>& fill) {
  auto file = TemporaryFile::create(temporary);
  if (!file) return std::unexpected(file.error());
  // An exception from `fill` leaves through the file's destructor, which removes it.
  if (auto written = fill(file->fd()); !written) return written;
  return file->commit(final_path);
}

}  // namespace qm
