#include "intake/lane_name.h"

#include <optional>
#include <string_view>

#include "common/text.h"

namespace qm {
namespace {

// The last component as a path walk sees it: empty and "." components are
// skipped (so "take.wav/" and "take.wav/." name "take.wav"), and ".." is not a
// name of anything.
std::optional<std::string_view> finalComponent(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

}  // namespace

std::string laneName(const std::filesystem::path& path) {
  const auto component = finalComponent(path.native());
  return component ? lossyUtf8(*component) : displayPath(path);
}

}  // namespace qm
