#include "server/embedded_assets.h"

#include <algorithm>
#include <array>

namespace qm {

std::optional<EmbeddedAsset> findEmbeddedAsset(std::string_view name) {
  // Sorted by name; the bytes are fetched on lookup because the generated
  // accessors are not constant expressions.
  struct Entry {
    std::string_view name;
    std::string_view content_type;
    std::string_view (*bytes)();
  };
  static constexpr std::array<Entry, 2> kAssets{{
      {"assets/index-DuiCQNan.js", "text/javascript", embedded::indexScript},
      {"index.html", "text/html", embedded::indexHtml},
  }};
  auto it = std::lower_bound(kAssets.begin(), kAssets.end(), name,
                             [](const Entry& entry, std::string_view key) { return entry.name < key; });
  if (it == kAssets.end() || it->name != name) return std::nullopt;
  return EmbeddedAsset{it->name, it->content_type, it->bytes()};
}

}  // namespace qm
