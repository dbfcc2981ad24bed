#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace qm {
// The whole file, or the errno of the first failing call. open() succeeds on a
// directory, so a directory in the file's place surfaces as EISDIR from read().
std::expected<std::string, int> readWholeFile(const std::filesystem::path& path);
}  // namespace qm
