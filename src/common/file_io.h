#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qm {
// The whole file, or the errno of the first failing call. open() succeeds on a
// directory, so a directory in the file's place surfaces as EISDIR from read().
std::expected<std::string, int> readWholeFile(const std::filesystem::path& path);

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
}  // namespace qm
