#pragma once
// The workbench files compiled into the program (generated from web/dist at
// build time) and the table the asset route serves them from.
#include <optional>
#include <string_view>

namespace qm {

namespace embedded {
std::string_view indexHtml();
std::string_view indexScript();
}  // namespace embedded

struct EmbeddedAsset {
  std::string_view name;
  std::string_view content_type;
  std::string_view bytes;
};

// Exact, case-sensitive lookup by name ("index.html", "assets/index-DuiCQNan.js").
std::optional<EmbeddedAsset> findEmbeddedAsset(std::string_view name);

}  // namespace qm
