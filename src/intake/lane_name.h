#pragma once
#include <filesystem>
#include <string>

namespace qm {

// A lane's `name`: its path's final component as text (invalid UTF-8 replaced
// by U+FFFD); the whole displayed path when there is no final component, as
// for a path ending in ".." or the root.
std::string laneName(const std::filesystem::path& path);

}  // namespace qm
