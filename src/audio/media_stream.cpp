/*
 * Provides a sequential reader over either a file descriptor (through pread, up to `size`) or a
 * borrowed byte view. A fixed internal buffer sits behind peek() and consume(), and read() and
 * skip() are built on those two. position_ is the stream offset of buffer_[begin_], and end_ −
 * begin_ bytes are buffered. readAt is positional and leaves both the buffer and the descriptor's
 * offset untouched.
 */
#include "audio/media_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/text.h"
#include "audio/load_progress.h"

namespace qm {

MediaStream MediaStream::overDescriptor(int fd, std::uint64_t size) { return MediaStream(fd, {}, size); }

MediaStream MediaStream::overBytes(std::string_view bytes) { return MediaStream(-1, bytes, bytes.size()); }

MediaStream::MediaStream(int fd, std::string_view bytes, std::uint64_t size)
    : fd_(fd), bytes_(bytes), size_(size), buffer_(std::make_unique<std::uint8_t[]>(kBufferSize)) {}

std::expected<std::size_t, std::string> MediaStream::readAt(std::uint64_t offset,
                                                            std::span<std::uint8_t> out) const {
  // At or past the end, 0 bytes is returned; otherwise the request is clipped so nothing beyond
  // `size` is read.
  if (offset >= size_) return 0;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
  if (fd_ < 0) {
    std::memcpy(out.data(), bytes_.data() + offset, want);
    return want;
  }
  std::size_t done = 0;
  while (done < want) {
    // Short reads are retried from where they stopped until `want` bytes are in or the file ends.
    ssize_t got = ::pread(fd_, out.data() + done, want - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(osErrorText(errno));
    }
    if (got == 0) break;  // the file shrank; the change is reported after decoding
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::expected<std::span<const std::uint8_t>, std::string> MediaStream::peek(std::size_t count) {
  // A request larger than the buffer is clipped to it, so peek can return fewer bytes than asked
  // even in mid-stream.
  count = std::min(count, kBufferSize);
  if (end_ - begin_ < count) {
    // Unread bytes slide to the front, and the rest of the buffer is refilled from the offset just
    // past them. With begin_ 900, end_ 1000 and a count of 300, 100 bytes move and the refill
    // starts at position_ + 100.
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    auto got = readAt(position_ + end_, std::span<std::uint8_t>(buffer_.get() + end_, kBufferSize - end_));
    if (!got) return std::unexpected(got.error());
    end_ += *got;
  }
  // An empty span means the stream has ended.
  return std::span<const std::uint8_t>(buffer_.get() + begin_, std::min(count, end_ - begin_));
}

void MediaStream::consume(std::size_t count) {
  // Consuming more than is buffered is clipped, so position_ never runs ahead of the buffered
  // data.
  count = std::min(count, end_ - begin_);
  begin_ += count;
  position_ += count;
  if (progress_) progress_->advance(count);
}

std::expected<std::size_t, std::string> MediaStream::read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto chunk = peek(out.size() - done);
    if (!chunk) return std::unexpected(chunk.error());
    // The result is short only at the end of the stream.
    if (chunk->empty()) break;
    std::memcpy(out.data() + done, chunk->data(), chunk->size());
    done += chunk->size();
    consume(chunk->size());
  }
  return done;
}

std::expected<std::uint64_t, std::string> MediaStream::skip(std::uint64_t count) {
  // Buffered bytes are consumed first and counted in progress. The rest only moves position_: it
  // is never read and never reported to progress.
  std::uint64_t buffered = std::min<std::uint64_t>(count, end_ - begin_);
  consume(static_cast<std::size_t>(buffered));
  // The rest is clipped to what remains in the stream, so the count returned can be less than
  // `count`.
  std::uint64_t rest = std::min(count - buffered, *remaining());
  // The buffer is empty when anything is left to skip.
  position_ += rest;
  return buffered + rest;
}

}  // namespace qm
