#pragma once
// One lane's file, opened once: its digest, its decoding and its proxy all
// come from the same descriptor, so a file renamed or replaced by its path
// while the lane loads can never pair one file's digest with another's audio.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "audio/media_stream.h"

namespace qm {

class LaneProgress;

struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;
};

// How much of a pipe LaneInput::open takes in, and for how long. A lane may
// come from a slow producer (`<(ffmpeg …)`) of any length; a record read
// back has a size it cannot exceed and must not keep its reader waiting.
struct PipeLimits {
  // A longer pipe is read to `cap` + 1 bytes and no further, so that size()
  // shows it is over the cap as a regular file's size would.
  std::uint64_t cap = std::numeric_limits<std::uint64_t>::max();
  // For the whole pipe, from the open; none waits as long as the writer takes.
  std::optional<std::chrono::milliseconds> deadline;
};

class LaneInput {
 public:
  // Opens without blocking (a FIFO with no writer must not hang the launch)
  // and looks at what was opened: a regular file stays open; a FIFO or pipe
  // (`<(...)`) is read to its end (or past `limits.cap`) into memory here,
  // because it can be read only once; anything else fails with "not a regular
  // file". A pipe still open at the deadline fails with "its writer did not
  // finish within N seconds". Other failures are the operating system's error
  // text. Allocation failure throws.
  static std::expected<LaneInput, std::string> open(const std::filesystem::path& path,
                                                    const PipeLimits& limits = {});

  LaneInput(LaneInput&& other) noexcept;
  LaneInput& operator=(LaneInput&&) = delete;
  LaneInput(const LaneInput&) = delete;
  LaneInput& operator=(const LaneInput&) = delete;
  ~LaneInput();

  // Reads every byte once and hashes it; the size is the number of bytes read.
  // Each piece hashed is added to `progress` (may be null).
  std::expected<FileDigest, std::string> digest(LaneProgress* progress = nullptr);

  // The bytes there are to hash: the file's size when it was opened, or the
  // pipe's content.
  std::uint64_t size() const { return hashed_size_; }

  // Whether the bytes came from a pipe or FIFO, read into memory at the open.
  bool fromPipe() const { return in_memory_; }

  // The bytes that were hashed, from the start. Valid while this lives.
  MediaStream stream() const;

  // Fails with "the file changed while it was being read" when the file's
  // size, modification time or identity now differ from when it was opened
  // or from what was hashed.
  std::expected<void, std::string> checkUnchanged() const;

 private:
  LaneInput(int fd, const struct stat& opened, std::string bytes, bool in_memory);

  int fd_ = -1;
  struct stat opened_ {};
  std::string bytes_;  // a pipe's content
  bool in_memory_ = false;
  std::uint64_t hashed_size_ = 0;  // the size at open until digest() has read it
};

}  // namespace qm
