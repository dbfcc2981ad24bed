/*
 * Checks the built-in file table: known paths are found with their content types and non-empty
 * bytes, near misses are not, and the table is in the strictly ascending order that the lookup's
 * binary search needs.
 */
#include "server/embedded_assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace qm {
namespace {

TEST(EmbeddedAssets, EveryBuiltFileIsFoundByItsPathWithItsContentType) {
  struct Case {
    std::string name;
    std::optional<std::string> content_type;
  };
  const Case cases[] = {
      {"index.html", "text/html"},
      {"assets/index-DuiCQNan.js", "text/javascript"},
      // The small first script that starts the session load.
      {"assets/boot.js", "text/javascript"},
      // The AudioWorklet and the page worker load from files of their own.
      {"assets/engine-worklet.js", "text/javascript"},
      {"assets/page-worker.js", "text/javascript"},
      {"assets/", std::nullopt},
      {"assets/Engine-worklet.js", std::nullopt},
      {"/index.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto asset = findEmbeddedAsset(c.name);
    ASSERT_EQ(asset.has_value(), c.content_type.has_value());
    if (!asset) continue;
    EXPECT_EQ(asset->content_type, *c.content_type);
    EXPECT_FALSE(asset->bytes.empty());
  }
}

TEST(EmbeddedAssets, TheTableIsSortedWithoutRepeats) {
  const auto files = embedded::webFiles();
  // adjacent_find with >= finds any pair that is not strictly ascending, so finding none rules out
  // both disorder and repeated names.
  EXPECT_TRUE(std::adjacent_find(files.begin(), files.end(), [](const EmbeddedAsset& a, const EmbeddedAsset& b) {
                return a.name >= b.name;
              }) == files.end());
}

}  // namespace
}  // namespace qm
