/*
 * Table-driven GoogleTest cases for ref resolution, fileStem, sharedSource and the lane specs.
 * Each row runs under SCOPED_TRACE, so a failing row reports its ref, path or name. Error rows
 * compare both the error kind and the full message text, so any wording change shows up here.
 */
#include <gtest/gtest.h>

#include "project/project.h"

namespace qm {
namespace {

using Kind = LaunchError::Kind;

// Built to collide: two assets share id "dup", two "master" outputs share stem "mix", "ghost" and
// "phantom" name no asset, one derivation id contains '@', and "master" appears twice.
ProjectManifest resolutionManifest() {
  ProjectManifest manifest;
  manifest.id = "01HPROJ";
  manifest.dir = "proj";
  manifest.assets = {
      {"src", "in/src.wav", "s"},     {"mix", "out/mix.wav", "m1"}, {"mix-flac", "out/mix.flac", "m2"},
      {"dup", "x/one.wav", "d1"},     {"dup", "x/two.wav", "d2"},   {"a", "out/a.wav", "a"},
  };
  manifest.derivations = {
      {"master", {"src"}, {"mix", "mix-flac", "ghost"}},
      {"b@c", {}, {"a"}},
      {"empty", {}, {"ghost", "phantom"}},
      {"master", {}, {"a"}},  // repeated id: only the first counts
  };
  return manifest;
}

TEST(ResolveRef, FindsAnAssetByIdOrThroughADerivation) {
  const ProjectManifest manifest = resolutionManifest();
  struct Case {
    const char* ref;
    const char* asset_path;
    const char* derivation;  // nullptr for the asset-id form
  };
  // "a@b@c" splits at the first '@', so name "a" is looked for in derivation "b@c", whose output
  // "out/a.wav" has stem "a".
  const Case cases[] = {
      {"src", "in/src.wav", nullptr},
      {"a", "out/a.wav", nullptr},
      {"a@b@c", "out/a.wav", "b@c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    auto resolved = resolveRef(manifest, c.ref);
    ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
    EXPECT_EQ(resolved->asset->path, c.asset_path);
    if (c.derivation == nullptr) {
      EXPECT_EQ(resolved->derivation, nullptr);
    } else {
      ASSERT_NE(resolved->derivation, nullptr);
      EXPECT_EQ(resolved->derivation->id, c.derivation);
    }
  }
}

TEST(ResolveRef, ExplainsRefsThatMatchNothingOrTooMuch) {
  const ProjectManifest manifest = resolutionManifest();
  const std::string raw_tail =
      " looks like a path, but --project takes manifest refs (an asset id, or name@derivation)";
  // Sorted and deduplicated, so "dup" appears once even though two assets carry it.
  const std::string known_ids = "Known ids: a, dup, mix, mix-flac, src";
  // "ghost" is missing because no asset carries that id.
  const std::string master_outputs = "Outputs: mix (out/mix.wav), mix-flac (out/mix.flac)";
  struct Case {
    const char* ref;
    Kind kind;
    std::string message;
  };
  // The expected texts show quoteText escaping backslashes, quotes and tabs, as in the "C:\a.wav"
  // and "n\"o\te" rows.
  const Case cases[] = {
      {"mixes/a.wav", Kind::RawPath, "\"mixes/a.wav\"" + raw_tail},
      {"C:\\a.wav", Kind::RawPath, "\"C:\\\\a.wav\"" + raw_tail},
      {"mix/x@master", Kind::RawPath, "\"mix/x@master\"" + raw_tail},
      {"a.wav", Kind::NoMatch, "no asset with id \"a.wav\" in the project. " + known_ids},
      {"Mix", Kind::NoMatch, "no asset with id \"Mix\" in the project. " + known_ids},
      {"dup", Kind::Ambiguous, "id \"dup\" names 2 assets: dup (x/one.wav), dup (x/two.wav)"},
      {"mix@master", Kind::Ambiguous,
       "2 outputs of derivation \"master\" share basename \"mix\": mix (out/mix.wav), mix-flac "
       "(out/mix.flac)"},
      {"mix.wav@master", Kind::NoMatch,
       "no output of derivation \"master\" has basename \"mix.wav\". " + master_outputs},
      {"a@master", Kind::NoMatch,
       "no output of derivation \"master\" has basename \"a\". " + master_outputs},
      {"x@empty", Kind::NoMatch, "no output of derivation \"empty\" has basename \"x\". Outputs: "},
      {"a@n\"o\te", Kind::NoMatch,
       "no derivation \"n\\\"o\\te\" in the project. Known derivations: master, b@c, empty, master"},
      {"@", Kind::NoMatch,
       "no derivation \"\" in the project. Known derivations: master, b@c, empty, master"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    // "a@master" fails because only the first "master" is searched, and that one does not output
    // "a".
    auto resolved = resolveRef(manifest, c.ref);
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().kind, c.kind);
    EXPECT_EQ(resolved.error().message(), c.message);
  }

  // With no assets, the known-id list is empty and the message ends after its label.
  auto in_empty = resolveRef(ProjectManifest{}, "a");
  ASSERT_FALSE(in_empty.has_value());
  EXPECT_EQ(in_empty.error().message(), "no asset with id \"a\" in the project. Known ids: ");
}

TEST(FileStem, DropsDirectoriesAndTheFinalExtension) {
  struct Case {
    const char* path;
    const char* stem;
  };
  // The last row shows that backslashes are not separators, so only ".wav" is removed.
  const Case cases[] = {
      {"renders/mix.final.wav", "mix.final"}, {".hidden", ".hidden"}, {"out/mix.flac", "mix"},
      {"noext", "noext"},        {"dir.d/file", "file"},   {"take.", "take"},
      {"a/b/", "b"},             {"a/b.wav/./", "b"},      {"a/..", ""},
      {"a/../", ""},             {"", ""},                 {"./", ""},
      {"C:\\x\\y.wav", "C:\\x\\y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fileStem(c.path), c.stem);
  }
}

TEST(SharedSource, FindsTheOneInputBothCandidatesCameFrom) {
  struct Case {
    const char* name;
    std::vector<ManifestAsset> assets;
    std::vector<ManifestDerivation> derivations;
    const char* a;
    const char* b;
    std::optional<std::string> source_path;  // nullopt: no source
    std::string ambiguity;                   // SourceAmbiguous message when not empty
  };
  // Every id here is an asset, so any shared input other than "tape" resolves to a path.
  const std::vector<ManifestAsset> abs = {
      {"a", "a.wav", "1"}, {"b", "b.wav", "2"}, {"s1", "s1.wav", "3"}, {"s2", "s2.wav", "4"},
      {"src", "src.wav", "5"}};
  // In the "by id" row, "a" is produced by both derivations and so has sources {s1, s2}, while "b"
  // has only {s2}; they share "s2". Through "a@mixdown", "a" keeps only {s1} and shares nothing
  // with "b".
  const Case cases[] = {
      {"candidate A's own id is not a source", abs, {{"d", {"src", "a"}, {"a", "b"}}}, "a", "b",
       "src.wav", ""},
      {"no derivations", abs, {}, "a", "b", std::nullopt, ""},
      {"two shared sources, sorted and unique", abs,
       {{"d1", {"s2", "s1"}, {"a"}}, {"d2", {"s1", "s2", "s2"}, {"b"}}}, "a", "b", std::nullopt,
       "candidates a and b share 2 possible sources: s1, s2. Pass --exclude-source to omit the "
       "SRC lane."},
      {"shared id without an asset", abs, {{"d", {"tape"}, {"a", "b"}}}, "a", "b", std::nullopt,
       ""},
      {"by id: inputs of every producing derivation", abs,
       {{"mixdown", {"s1"}, {"a"}}, {"other", {"s2"}, {"a", "b"}}}, "a", "b", "s2.wav", ""},
      {"through a derivation: its inputs only", abs,
       {{"mixdown", {"s1"}, {"a"}}, {"other", {"s2"}, {"a", "b"}}}, "a@mixdown", "b",
       std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No dir or id is set; sharedSource reads only assets and derivations.
    ProjectManifest manifest;
    manifest.assets = c.assets;
    manifest.derivations = c.derivations;
    auto a = resolveRef(manifest, c.a);
    auto b = resolveRef(manifest, c.b);
    ASSERT_TRUE(a.has_value() && b.has_value());
    auto source = sharedSource(manifest, *a, *b);
    // A non-empty ambiguity string selects the error path for the row and skips the source checks.
    if (!c.ambiguity.empty()) {
      ASSERT_FALSE(source.has_value());
      EXPECT_EQ(source.error().kind, Kind::SourceAmbiguous);
      EXPECT_EQ(source.error().message(), c.ambiguity);
      continue;
    }
    ASSERT_TRUE(source.has_value()) << source.error().message();
    ASSERT_EQ(source->has_value(), c.source_path.has_value());
    if (c.source_path) {
      EXPECT_EQ((**source)->path, *c.source_path);
    }
  }
}

TEST(LaneSpecs, CarryTheManifestFactsIntoLaneInputs) {
  ProjectManifest manifest;
  manifest.id = "01HPROJ";
  manifest.dir = "projects/p";
  // "b" has an absolute path, so joining it onto dir must yield the path unchanged.
  manifest.assets = {{"a", "out/a.wav", "aa"}, {"b", "/mnt/b.wav", "bb"}};

  auto a = resolveRef(manifest, "a");
  auto b = resolveRef(manifest, "b");
  ASSERT_TRUE(a.has_value() && b.has_value());

  LaneSpec lane_a = laneSpecFor(manifest, *a);
  EXPECT_EQ(lane_a.path, "projects/p/out/a.wav");
  EXPECT_EQ(lane_a.expected_sha256, "aa");
  EXPECT_EQ(lane_a.asset, "a");
  EXPECT_EQ(lane_a.project, "01HPROJ");

  LaneSpec lane_b = laneSpecFor(manifest, *b);
  EXPECT_EQ(lane_b.path, "/mnt/b.wav");
  EXPECT_EQ(lane_b.asset, "b");

  // A source lane carries the path and hash but neither id.
  LaneSpec source = sourceLaneSpec(manifest, manifest.assets[0]);
  EXPECT_EQ(source.path, "projects/p/out/a.wav");
  EXPECT_EQ(source.expected_sha256, "aa");
  EXPECT_EQ(source.asset, std::nullopt);
  EXPECT_EQ(source.project, std::nullopt);
}

}  // namespace
}  // namespace qm
