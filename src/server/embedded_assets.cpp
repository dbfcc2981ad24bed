#include "server/embedded_assets.h"

#include <algorithm>

namespace qm {

std::optional<EmbeddedAsset> findEmbeddedAsset(std::string_view name) {
  const auto files = embedded::webFiles();
  auto it = std::lower_bound(files.begin(), files.end(), name,
                             [](const EmbeddedAsset& entry, std::string_view key) { return entry.name < key; });
  if (it == files.end() || it->name != name) return std::nullopt;
  return *it;
}

namespace embedded {

std::string_view indexHtml() { return findEmbeddedAsset("index.html").value().bytes; }

std::string_view indexScript() { return findEmbeddedAsset("assets/index-DuiCQNan.js").value().bytes; }

}  // namespace embedded
}  // namespace qm
