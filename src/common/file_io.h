#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qm {
// The whole file, or the errno of the first failing call. open() succeeds on a
// directory, so a directory in the file's place surfaces as EISDIR from read().
std::expected<std::string, int> readWholeFile(const std::filesystem::path& path);

// A file written under a temporary name and renamed into place once whole.
// Created afresh (O_EXCL|O_NOFOLLOW, 0644 before the umask: never through a
// link someone placed at its name). The temporary's name must carry the
// process id: whatever already holds it is a dead process's leftover or was
// put there, so it is removed and the create retried once. Removed unless
// committed.
class TemporaryFile {
 public:
  // On failure the OS error text.
  static std::expected<TemporaryFile, std::string> create(const std::filesystem::path& temporary);
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  int fd() const { return fd_; }
  // Writes all of `bytes` at `offset`, retrying short and interrupted
  // writes; on failure the OS error text.
  std::expected<void, std::string> writeAt(std::uint64_t offset, std::string_view bytes) const;
  // Flushes the file to stable storage and renames it over `final_path`, so
  // that a reader sees the whole file or none; on failure the temporary is
  // removed and the OS error text returned.
  std::expected<void, std::string> commit(const std::filesystem::path& final_path);

 private:
  TemporaryFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void discard();

  int fd_ = -1;
  std::filesystem::path path_;
};

// Creates `temporary` afresh (O_EXCL|O_NOFOLLOW, 0644 before the umask: never
// through a link someone placed at its name), lets `fill` write the file into
// it, flushes it to stable storage and renames it over `final_path`, so a
// reader sees the whole file or none. The temporary's name must carry the
// process id: whatever already holds it is a dead process's leftover or was
// put there, so it is removed and the create retried once. On any failure the
// temporary is removed and the OS error text (or fill's) is returned.
std::expected<void, std::string> writeThroughTemporary(
    const std::filesystem::path& temporary, const std::filesystem::path& final_path,
    const std::function<std::expected<void, std::string>(int fd)>& fill);

// Writes all of `bytes` to `fd`, retrying short and interrupted writes; on
// failure the errno.
std::expected<void, int> writeAll(int fd, std::string_view bytes);

// An open descriptor of a regular file and its size at the open. Move-only;
// closes the descriptor unless released.
class RegularFile {
 public:
  RegularFile() = default;
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  // Hands the descriptor over; this object no longer closes it.
  int release();

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

enum class FileAccess { Read, Write };

// Why a file could not be opened as a regular file.
struct RegularFileError {
  int error = 0;  // the errno of the failing call; 0 when not a regular file
  std::string message() const;  // the OS error text, or "not a regular file"
};

// Opens `path` without following a link at its name and without waiting on a
// FIFO's writer or taking a terminal, then keeps it only if it is a regular
// file, so that nothing placed at a cache's or a route's name can stall or
// redirect the caller. Reads and writes then block as usual.
std::expected<RegularFile, RegularFileError> openRegularFile(const std::filesystem::path& path,
                                                            FileAccess access = FileAccess::Read);
}  // namespace qm
