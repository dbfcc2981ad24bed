#pragma once
// The workbench files compiled into the program (generated from web/dist at
// build time) and the lookup the asset route serves them from.
#include <optional>
#include <span>
#include <string_view>

namespace qm {

struct EmbeddedAsset {
  std::string_view name;
  std::string_view content_type;
  std::string_view bytes;
};

namespace embedded {
// Every file under web/dist, sorted by its path there ("assets/…", "index.html").
std::span<const EmbeddedAsset> webFiles();
std::string_view indexHtml();
std::string_view indexScript();
}  // namespace embedded

// Exact, case-sensitive lookup by path under web/dist ("index.html",
// "assets/index-DuiCQNan.js", "assets/engine-worklet.js").
std::optional<EmbeddedAsset> findEmbeddedAsset(std::string_view name);

// The asset a route path names (the target's path without its leading
// slashes): the empty path is "index.html", and a '\\' reads as '/'.
std::optional<EmbeddedAsset> assetAtRoute(std::string_view route_path);

}  // namespace qm
