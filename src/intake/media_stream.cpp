/*
 * Implements MediaStream over a POSIX descriptor. peek refills the 64 KiB buffer, first sliding
 * any unconsumed bytes to the front; consume advances past them; read and skip are built from
 * these two. Every call keeps begin_, end_ and position_ consistent, with position_ the file
 * offset of buffer_[begin_].
 */
#include "intake/media_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/text.h"

namespace qm {

std::expected<MediaStream, std::string> MediaStream::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(osErrorText(errno));
  struct stat info {};
  std::optional<std::uint64_t> size;
  // The size is recorded only for regular files; for a pipe or device it stays unknown, and skip
  // then reads through instead of seeking.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) size = static_cast<std::uint64_t>(info.st_size);
  return MediaStream(fd, size);
}

MediaStream::MediaStream(int fd, std::optional<std::uint64_t> size)
    : fd_(fd), buffer_(std::make_unique<std::uint8_t[]>(kBufferSize)), size_(size) {}

MediaStream::MediaStream(MediaStream&& other) noexcept
    : fd_(other.fd_),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_),
      position_(other.position_),
      size_(other.size_) {
  // The moved-from stream gives up the descriptor, so its destructor does not close it.
  other.fd_ = -1;
}

MediaStream::~MediaStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::span<const std::uint8_t>, std::string> MediaStream::peek(std::size_t count) {
  count = std::min(count, kBufferSize);
  if (end_ - begin_ < count) {
    // Slides the unconsumed tail to the front, so the read can fill the rest of the buffer behind
    // it.
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < count) {
      ssize_t got = ::read(fd_, buffer_.get() + end_, kBufferSize - end_);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(osErrorText(errno));
      }
      // At end of file the loop stops and returns what is buffered, possibly fewer than count
      // bytes.
      if (got == 0) break;
      end_ += static_cast<std::size_t>(got);
    }
  }
  return std::span<const std::uint8_t>(buffer_.get() + begin_, std::min(count, end_ - begin_));
}

void MediaStream::consume(std::size_t count) {
  count = std::min(count, end_ - begin_);
  begin_ += count;
  position_ += count;
}

std::expected<std::size_t, std::string> MediaStream::read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto chunk = peek(out.size() - done);
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) break;
    std::memcpy(out.data() + done, chunk->data(), chunk->size());
    done += chunk->size();
    consume(chunk->size());
  }
  return done;
}

std::expected<std::uint64_t, std::string> MediaStream::skip(std::uint64_t count) {
  std::uint64_t buffered = std::min<std::uint64_t>(count, end_ - begin_);
  consume(static_cast<std::size_t>(buffered));
  std::uint64_t rest = count - buffered;
  if (rest == 0) return count;
  // The buffer is empty here, so the descriptor's offset is position_.
  if (size_) {
    // Clamps the seek to the size known at open: with size 1000 and position 900, skipping 500
    // seeks to 1000 and reports 100 plus whatever came from the buffer.
    std::uint64_t target = position_ + std::min(rest, *size_ - std::min(*size_, position_));
    if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) >= 0) {
      std::uint64_t moved = buffered + (target - position_);
      position_ = target;
      return moved;
    }
  }
  // Reads and discards instead when the size is unknown or lseek fails.
  std::uint64_t moved = buffered;
  while (rest > 0) {
    auto chunk = peek(static_cast<std::size_t>(std::min<std::uint64_t>(rest, kBufferSize)));
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) break;
    moved += chunk->size();
    rest -= chunk->size();
    consume(chunk->size());
  }
  return moved;
}

std::optional<std::uint64_t> MediaStream::remaining() const {
  if (!size_) return std::nullopt;
  return *size_ - std::min(*size_, position_);
}

}  // namespace qm
