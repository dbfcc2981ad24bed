#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm {
// The whole file, or the errno of the first failing call. open() succeeds on a
// directory, so a directory in the file's place surfaces as EISDIR from read().
std::expected<std::string, int> readWholeFile(const std::filesystem::path& path);

// Writes all of `bytes` to `fd`, retrying short and interrupted writes; on
// failure the errno.
std::expected<void, int> writeAll(int fd, std::string_view bytes);
}  // namespace qm
