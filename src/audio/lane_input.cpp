/*
 * Opens a lane's path once, without blocking, and sorts what it finds by type. A regular file
 * keeps its descriptor and is read later with pread; a FIFO or pipe is drained into memory by
 * readToEnd at the open. digest() hashes those bytes and records how many there were, stream()
 * exposes exactly that many for decoding, and checkUnchanged() compares the file's current stat
 * with the one taken at the open. Call digest() before stream() and checkUnchanged(), since both
 * rely on the size it records.
 */
#include "audio/lane_input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "common/sha256.h"
#include "common/text.h"
#include "audio/load_progress.h"

namespace qm {
namespace {

constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kChanged = "the file changed while it was being read";
// 1 MiB: the chunk size for pipe reads and for the hashing buffer.
constexpr std::size_t kReadSize = 1 << 20;

// Reads a pipe to its end, or to `limits.cap` + 1 bytes, within the
// deadline. The descriptor does not block: when nothing has come yet, poll()
// waits for the writer for what is left of the deadline.
std::expected<std::string, std::string> readToEnd(int fd, const PipeLimits& limits) {
  using Clock = std::chrono::steady_clock;
  // Reading one byte past the cap lets size() show that the pipe was longer. With no cap, adding
  // one would overflow, so the limit stays at the maximum.
  const std::uint64_t most = limits.cap == std::numeric_limits<std::uint64_t>::max() ? limits.cap : limits.cap + 1;
  // With no deadline, the target time is time_point::max and is never reached.
  const Clock::time_point until = limits.deadline ? Clock::now() + *limits.deadline : Clock::time_point::max();
  std::string bytes;
  std::size_t filled = 0;
  while (filled < most) {
    // When less than 1 MiB is free, the buffer is doubled or grown by 1 MiB, whichever is larger,
    // but never beyond `most`. The first pass allocates 1 MiB and the next grows it to 2 MiB.
    if (bytes.size() - filled < kReadSize) {
      const std::uint64_t grown = std::max(bytes.size() * 2, filled + kReadSize);
      bytes.resize(static_cast<std::size_t>(std::min(grown, most)));
    }
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
      continue;
    }
    // A read of 0 means every writer has closed the pipe.
    if (n == 0) break;
    if (errno == EINTR) continue;
    // EAGAIN means the pipe is open but empty for now; only then does the loop go on to poll.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(osErrorText(errno));
    int wait_ms = -1;
    if (limits.deadline) {
      // Rounding up means a remaining 0.4 ms counts as 1 ms, so the pipe is polled once more
      // rather than failing early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0)
        return std::unexpected("its writer did not finish within " +
                               std::to_string(std::chrono::ceil<std::chrono::seconds>(*limits.deadline).count()) +
                               " seconds");
      // poll() takes an int; a longer deadline is waited for in turns.
      wait_ms = static_cast<int>(std::min<std::int64_t>(left, 60'000));
    }
    pollfd ready{fd, POLLIN, 0};
    // A timeout, readiness or an EINTR all lead back to read(), and the next empty read checks the
    // deadline again.
    if (::poll(&ready, 1, wait_ms) < 0 && errno != EINTR) return std::unexpected(osErrorText(errno));
  }
  // Trims the zero-filled growth to the bytes actually read, then releases the spare capacity.
  bytes.resize(filled);
  bytes.shrink_to_fit();
  return bytes;
}

// Same device and inode, same size and the same modification time to the nanosecond.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

std::expected<LaneInput, std::string> LaneInput::open(const std::filesystem::path& path,
                                                     const PipeLimits& limits) {
  int fd;
  do {
    // O_NONBLOCK keeps a FIFO with no writer from hanging the open. EINTR is retried.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    // A socket cannot be opened at all; say what it is rather than ENXIO.
    struct stat info {};
    if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode))
      return std::unexpected(std::string(kNotRegular));
    return std::unexpected(osErrorText(error));
  }
  struct stat info {};
  // fstat on the descriptor checks the object that was actually opened, not whatever the path
  // names now.
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(osErrorText(error));
  }
  if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string(kNotRegular));
  }
  if (S_ISREG(info.st_mode)) {
    // The probe is over: from here on reads wait for data as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    // Only a regular file is switched back to blocking reads; a FIFO stays non-blocking for
    // readToEnd.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(osErrorText(error));
    }
    // The size of a regular file starts as its size at the open.
    return LaneInput(fd, info, {}, false);
  }

  // A FIFO opened while no writer has it reads as empty at once (poll() would
  // wait on it: it reports no hang-up before a writer has come and gone).
  std::expected<std::string, std::string> bytes;
  // Growing the buffer can throw. The descriptor is closed before the exception goes on, so it is
  // not left open.
  try {
    bytes = readToEnd(fd, limits);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  if (!bytes) return std::unexpected(bytes.error());
  // The pipe is already closed, so fd −1 marks an in-memory lane whose size is the byte count.
  return LaneInput(-1, info, std::move(*bytes), true);
}

LaneInput::LaneInput(int fd, const struct stat& opened, std::string bytes, bool in_memory)
    : fd_(fd),
      opened_(opened),
      bytes_(std::move(bytes)),
      in_memory_(in_memory),
      hashed_size_(in_memory ? bytes_.size() : static_cast<std::uint64_t>(opened.st_size)) {}

LaneInput::LaneInput(LaneInput&& other) noexcept
    : fd_(other.fd_),
      opened_(other.opened_),
      bytes_(std::move(other.bytes_)),
      in_memory_(other.in_memory_),
      hashed_size_(other.hashed_size_) {
  // The moved-from object gives up the descriptor, so only one destructor closes it.
  other.fd_ = -1;
}

LaneInput::~LaneInput() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<FileDigest, std::string> LaneInput::digest(LaneProgress* progress) {
  Sha256 hasher;
  FileDigest digest;
  if (in_memory_) {
    hasher.update(bytes_);
    digest.size = bytes_.size();
  } else {
    // For a file, reads at increasing offsets with pread until a read returns 0. The size is what
    // was actually read, which differs from the open-time size if the file grew or shrank.
    std::string buffer(kReadSize, '\0');
    for (;;) {
      ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(digest.size));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(osErrorText(errno));
      }
      if (n == 0) break;
      hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      digest.size += static_cast<std::uint64_t>(n);
      // Progress is advanced only on the file path; in-memory content is hashed in one call.
      if (progress) progress->advance(static_cast<std::uint64_t>(n));
    }
  }
  // Recording the hashed size makes stream() end exactly where hashing ended and gives
  // checkUnchanged something to compare against.
  hashed_size_ = digest.size;
  digest.sha256 = hasher.finishHex();
  return digest;
}

MediaStream LaneInput::stream() const {
  // The view points into bytes_, so the stream must not outlive this LaneInput.
  if (in_memory_) return MediaStream::overBytes(bytes_);
  return MediaStream::overDescriptor(fd_, hashed_size_);
}

std::expected<void, std::string> LaneInput::checkUnchanged() const {
  // A pipe's content was captured at the open and cannot change afterwards.
  if (in_memory_) return {};
  struct stat now {};
  if (::fstat(fd_, &now) != 0) return std::unexpected(osErrorText(errno));
  // Fails if identity, size or modification time differ from the open, or if the current size
  // differs from the number of bytes hashed.
  if (!sameFile(opened_, now) || static_cast<std::uint64_t>(now.st_size) != hashed_size_)
    return std::unexpected(std::string(kChanged));
  return {};
}

}  // namespace qm
