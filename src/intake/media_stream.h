#pragma once
// A read-only file behind a 64 KiB buffer: the only way the audio readers see
// their input, so that a file is read once, front to back, and never held
// whole in memory.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace qm {

class MediaStream {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // Failure: the operating system's error text.
  static std::expected<MediaStream, std::string> open(const std::filesystem::path& path);

  MediaStream(MediaStream&& other) noexcept;
  MediaStream& operator=(MediaStream&&) = delete;
  MediaStream(const MediaStream&) = delete;
  MediaStream& operator=(const MediaStream&) = delete;
  ~MediaStream();

  // The next `count` bytes (at most kBufferSize) without consuming them;
  // fewer only at the end of the file. The span lives until the next call.
  std::expected<std::span<const std::uint8_t>, std::string> peek(std::size_t count);
  // Consumes `count` bytes of what the last peek returned.
  void consume(std::size_t count);
  // Copies up to out.size() bytes; fewer only at the end of the file.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out);
  // Moves `count` bytes forward, or to the end of the file when fewer remain;
  // returns how many bytes were passed over.
  std::expected<std::uint64_t, std::string> skip(std::uint64_t count);

  // Bytes between the position and the end of the file as it was when opened;
  // nullopt when the file is not a regular file and its size is unknown.
  std::optional<std::uint64_t> remaining() const;

 private:
  MediaStream(int fd, std::optional<std::uint64_t> size);

  int fd_ = -1;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0;  // buffered bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
  std::uint64_t position_ = 0;  // file offset of buffer_[begin_]
  std::optional<std::uint64_t> size_;
};

}  // namespace qm
