/*
 * Finds workbench files by exact path with a binary search over the table's sorted names, after
 * mapping a route path to a name.
 */
#include "server/embedded_assets.h"

#include <algorithm>
#include <string>

namespace qm {

std::optional<EmbeddedAsset> findEmbeddedAsset(std::string_view name) {
  const auto files = embedded::webFiles();
  auto it = std::lower_bound(files.begin(), files.end(), name,
                             [](const EmbeddedAsset& entry, std::string_view key) { return entry.name < key; });
  // The first name not less than the key is the only candidate, so a prefix such as "assets/"
  // misses.
  if (it == files.end() || it->name != name) return std::nullopt;
  return *it;
}

std::optional<EmbeddedAsset> assetAtRoute(std::string_view route_path) {
  std::string name = route_path.empty() ? std::string("index.html") : std::string(route_path);
  std::replace(name.begin(), name.end(), '\\', '/');
  return findEmbeddedAsset(name);
}

namespace embedded {

// value() throws std::bad_optional_access if the file is not in the table.
std::string_view indexHtml() { return findEmbeddedAsset("index.html").value().bytes; }

std::string_view indexScript() { return findEmbeddedAsset("assets/index-DuiCQNan.js").value().bytes; }

}  // namespace embedded
}  // namespace qm
