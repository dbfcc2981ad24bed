#pragma once
// The bytes of one lane behind a 64 KiB buffer: the only way the audio readers
// see their input. The bytes are either an open regular file, read with
// pread() so that the descriptor's offset is never shared state, or a pipe's
// whole content held in memory. Either way the stream ends at the size the
// bytes had when they were hashed.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm {

class LaneProgress;

class MediaStream {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // Borrows `fd` (a regular file, read from offset 0 up to `size`).
  static MediaStream overDescriptor(int fd, std::uint64_t size);
  // Borrows `bytes`, which must outlive the stream.
  static MediaStream overBytes(std::string_view bytes);

  MediaStream(MediaStream&& other) noexcept = default;
  MediaStream& operator=(MediaStream&&) = delete;
  MediaStream(const MediaStream&) = delete;
  MediaStream& operator=(const MediaStream&) = delete;

  // The next `count` bytes (at most kBufferSize) without consuming them;
  // fewer only at the end. The span lives until the next call.
  std::expected<std::span<const std::uint8_t>, std::string> peek(std::size_t count);
  // Consumes `count` bytes of what the last peek returned.
  void consume(std::size_t count);
  // Copies up to out.size() bytes; fewer only at the end.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out);
  // Moves `count` bytes forward, or to the end when fewer remain; returns how
  // many bytes were passed over.
  std::expected<std::uint64_t, std::string> skip(std::uint64_t count);

  // Copies up to out.size() bytes from `offset` without moving the position:
  // lets a reader look at earlier bytes again.
  std::expected<std::size_t, std::string> readAt(std::uint64_t offset, std::span<std::uint8_t> out) const;

  // Bytes consumed from here on are added to `progress` (may be null), so
  // that decoding shows how far through the file it is.
  void reportTo(LaneProgress* progress) { progress_ = progress; }

  // Offset of the next byte that peek or read returns.
  std::uint64_t position() const { return position_; }
  // Bytes between the position and the end.
  std::optional<std::uint64_t> remaining() const { return size_ - std::min(size_, position_); }

 private:
  MediaStream(int fd, std::string_view bytes, std::uint64_t size);

  int fd_ = -1;             // -1: the bytes are in memory
  std::string_view bytes_;  // when fd_ is -1
  std::uint64_t size_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0;  // buffered bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
  std::uint64_t position_ = 0;  // offset of buffer_[begin_]
  LaneProgress* progress_ = nullptr;
};

}  // namespace qm
