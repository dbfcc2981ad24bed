/*
 * Checks loadManifest and projectToolOnPath against real files and environment settings in
 * temporary directories. Each loadManifest test writes a manifest under the name the loader
 * expects, loads it, and compares either the parsed fields or the whole error message, so the
 * message texts and the loader's fixed order of checks are pinned down exactly. The failure tables
 * run each case in its own directory, and SCOPED_TRACE names the case that failed. The PATH test
 * builds files, folders and symbolic links of the tool's name, then sets PATH for each case.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "project/project.h"
#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// Must match the name the loader appends to the project directory; every manifest path in these
// tests is built from it.
const char* kManifest = "quellmark.project.json";

TEST(LoadManifest, ReadsAssetsAndDerivationsIgnoringUnknownMembers) {
  TempDir dir;
  writeFile(dir / kManifest, R"({
    "format": 3,
    "project": {"id": "01HPROJ", "title": "ignored"},
    "assets": [
      {"id": "src", "path": "in/src.wav", "sha256": "ABCDEF", "bits": 24},
      {"id": "src", "path": "/elsewhere/src.wav", "sha256": ""}
    ],
    "derivations": [
      {"id": "master", "inputs": ["src"], "outputs": ["mix", "ghost"], "tool": "x"},
      {"id": "bare"}
    ]
  })");

  // Duplicate asset ids, an empty sha256, an absolute path and an output naming no asset all load:
  // the loader checks only types, not meaning, and ignores members it never reads, such as
  // "format", "title", "bits" and "tool".
  auto manifest = loadManifest(dir.path());
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
  EXPECT_EQ(manifest->id, "01HPROJ");
  EXPECT_EQ(manifest->dir, dir.path());
  ASSERT_EQ(manifest->assets.size(), 2u);
  EXPECT_EQ(manifest->assets[0].id, "src");
  EXPECT_EQ(manifest->assets[0].path, "in/src.wav");
  EXPECT_EQ(manifest->assets[0].sha256, "ABCDEF");
  EXPECT_EQ(manifest->assets[1].path, "/elsewhere/src.wav");
  ASSERT_EQ(manifest->derivations.size(), 2u);
  EXPECT_EQ(manifest->derivations[0].id, "master");
  EXPECT_EQ(manifest->derivations[0].inputs, std::vector<std::string>{"src"});
  EXPECT_EQ(manifest->derivations[0].outputs, (std::vector<std::string>{"mix", "ghost"}));
  // A derivation with only an id gets empty inputs and outputs, because stringList treats an
  // absent key as an empty list.
  EXPECT_EQ(manifest->derivations[1].id, "bare");
  EXPECT_TRUE(manifest->derivations[1].inputs.empty());
  EXPECT_TRUE(manifest->derivations[1].outputs.empty());
}

TEST(LoadManifest, KeepsTheDirectoryAsGivenAndAllowsNoDerivations) {
  TempDir dir;
  fs::create_directory(dir / "proj");
  writeFile(dir / "proj" / kManifest, R"({"project": {"id": "p"}, "assets": []})");
  // The path is relative and ends in ".", so comparing native() strings shows that dir is stored
  // exactly as passed, neither made absolute nor normalised.
  const fs::path relative = fs::relative(dir / "proj" / ".", fs::current_path());

  auto manifest = loadManifest(relative);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
  EXPECT_EQ(manifest->dir.native(), relative.native());
  EXPECT_TRUE(manifest->assets.empty());
  EXPECT_TRUE(manifest->derivations.empty());
}

TEST(LoadManifest, ReportsTheFirstFailureWithItsReason) {
  struct Case {
    const char* name;
    std::string manifest;
    LaunchError::Kind kind;
    std::string reason;  // after "invalid project manifest {path}: "
  };
  // Each case passes every earlier check and fails at one, so the reason shows which check runs
  // first; in "two bad assets" assets[2] also fails, but only assets[1] is reported.
  const Case cases[] = {
      {"top-level array", R"([{"project": {"id": "p"}}])", LaunchError::Kind::ManifestInvalid,
       "missing string \"project.id\""},
      {"numeric project id", R"({"project": {"id": 7}, "assets": []})",
       LaunchError::Kind::ManifestInvalid, "missing string \"project.id\""},
      {"project not an object", R"({"project": "p", "assets": []})",
       LaunchError::Kind::ManifestInvalid, "missing string \"project.id\""},
      {"assets absent", R"({"project": {"id": "p"}})", LaunchError::Kind::ManifestInvalid,
       "missing array \"assets\""},
      {"assets an object", R"({"project": {"id": "p"}, "assets": {}})",
       LaunchError::Kind::ManifestInvalid, "missing array \"assets\""},
      {"two bad assets, the first named",
       R"({"project": {"id": "p"}, "assets": [
            {"id": "a", "path": "a.wav", "sha256": "x"},
            {"id": "b", "sha256": "x"},
            {"path": "c.wav"}]})",
       LaunchError::Kind::ManifestInvalid, "assets[1] missing string \"path\""},
      {"id checked before path",
       R"({"project": {"id": "p"}, "assets": [{"id": 1, "sha256": 2}]})",
       LaunchError::Kind::ManifestInvalid, "assets[0] missing string \"id\""},
      {"sha256 not a string",
       R"({"project": {"id": "p"}, "assets": [{"id": "a", "path": "a.wav", "sha256": null}]})",
       LaunchError::Kind::ManifestInvalid, "assets[0] missing string \"sha256\""},
      {"asset not an object", R"({"project": {"id": "p"}, "assets": ["a"]})",
       LaunchError::Kind::ManifestInvalid, "assets[0] missing string \"id\""},
      {"derivations null", R"({"project": {"id": "p"}, "assets": [], "derivations": null})",
       LaunchError::Kind::ManifestInvalid, "\"derivations\" is not an array"},
      {"derivation without id",
       R"({"project": {"id": "p"}, "assets": [], "derivations": [{"id": "d"}, {"inputs": []}]})",
       LaunchError::Kind::ManifestInvalid, "derivations[1] missing string \"id\""},
      {"inputs null",
       R"({"project": {"id": "p"}, "assets": [], "derivations": [{"id": "d", "inputs": null}]})",
       LaunchError::Kind::ManifestInvalid, "derivations[0].inputs is not an array"},
      {"outputs with a number",
       R"({"project": {"id": "p"}, "assets": [],
           "derivations": [{"id": "d", "inputs": ["a"], "outputs": ["b", 3]}]})",
       LaunchError::Kind::ManifestInvalid, "derivations[0].outputs holds a non-string"},
      {"syntax error", "{\n  \"project\": {\n    \"id\" \"p\"}\n}",
       LaunchError::Kind::ManifestInvalid,
       "syntax error at line 3, column 12: while parsing object separator - unexpected string "
       "literal; expected ':'"},
      {"unexpected end", "{\"project\": ", LaunchError::Kind::ManifestInvalid,
       "syntax error at line 1, column 13: while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {"nesting deep enough to exhaust the stack",
       R"({"project": {"id": "p"}, "assets": [], "x": )" + std::string(100000, '[') +
           std::string(100000, ']') + "}",
       LaunchError::Kind::ManifestInvalid, "nesting deeper than 512 levels"},
      {"invalid UTF-8 in a string", "{\"project\": {\"id\": \"p\xff\"}}",
       LaunchError::Kind::ManifestInvalid,
       "syntax error at line 1, column 22: while parsing value - invalid string: ill-formed "
       "UTF-8 byte; last read: '\"p\xEF\xBF\xBD'"},
  };
  // The nesting case is rejected by the depth check before parsing, so its 100000 brackets never
  // reach the parser; the invalid UTF-8 case expects the stray byte echoed back replaced by
  // lossyUtf8.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case keeps one case's manifest from being read by the next.
    TempDir dir;
    writeFile(dir / kManifest, c.manifest);
    auto manifest = loadManifest(dir.path());
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error().kind, c.kind);
    EXPECT_EQ(manifest.error().message(),
              "invalid project manifest " + (dir / kManifest).string() + ": " + c.reason);
  }
}

TEST(LoadManifest, TellsMissingFromUnreadable) {
  TempDir dir;
  writeFile(dir / "plain-file", "x");
  // A directory with the manifest's own name makes the read fail even though the path exists.
  fs::create_directories(dir / "dir-in-place" / kManifest);
  struct Case {
    const char* name;
    fs::path project;
    LaunchError::Kind kind;
    std::string message_tail;  // after the manifest path
  };
  // Only ENOENT counts as missing, and a nonexistent project directory gives it too; a plain file
  // where the directory should be gives ENOTDIR and is reported unreadable with the system's error
  // text.
  const Case cases[] = {
      {"missing directory", dir / "nowhere", LaunchError::Kind::ManifestMissing, ""},
      {"directory without manifest", dir.path(), LaunchError::Kind::ManifestMissing, ""},
      {"a file as the directory", dir / "plain-file", LaunchError::Kind::ManifestUnreadable,
       ": Not a directory"},
      {"a directory in the file's place", dir / "dir-in-place",
       LaunchError::Kind::ManifestUnreadable, ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = loadManifest(c.project);
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error().kind, c.kind);
    const std::string path = (c.project / kManifest).string();
    // The missing message carries no error text, so those cases leave message_tail empty.
    EXPECT_EQ(manifest.error().message(),
              c.kind == LaunchError::Kind::ManifestMissing
                  ? "no project manifest at " + path
                  : "cannot read the project manifest " + path + c.message_tail);
  }
}

TEST(LoadManifest, PassesOnAPermissionError) {
  TempDir dir;
  writeFile(dir / kManifest, R"({"project": {"id": "p"}, "assets": []})");
  // Read and write for the owner only, so any other user is refused when opening the file.
  fs::permissions(dir / kManifest, fs::perms::owner_read | fs::perms::owner_write);
  auto outcome = test::runAsNobody([&] {
    auto manifest = loadManifest(dir.path());
    return manifest ? std::string("loaded") : manifest.error().message();
  });
  // Running as another user needs root; when there is no outcome the test is skipped rather than
  // failed.
  if (!outcome) {
    GTEST_SKIP() << "needs root to run as another user";
  }
  EXPECT_EQ(*outcome, "cannot read the project manifest " + (dir / kManifest).string() +
                          ": Permission denied");
}

// projectToolOnPath splits PATH at each colon and checks each directory in turn for a regular file
// named quellmark-project, following symbolic links and ignoring the file's mode.
TEST(ProjectToolOnPath, LooksForARegularFileInEachPathDirectory) {
  TempDir dir;
  for (const char* name : {"tool", "folder", "dangling", "linked", "empty"})
    fs::create_directory(dir / name);
  writeFile(dir / "tool" / "quellmark-project", "not even executable");
  fs::create_directory(dir / "folder" / "quellmark-project");
  fs::create_symlink(dir / "nowhere", dir / "dangling" / "quellmark-project");
  fs::create_symlink(dir / "tool" / "quellmark-project", dir / "linked" / "quellmark-project");
  const std::string root = dir.path().string();

  struct Case {
    const char* name;
    std::optional<std::string> path;
    bool found;
  };
  // In "later directory" the first entry is empty of the tool and the second holds only a folder
  // of that name, so the hit in the third shows the search goes on past misses; a dangling link is
  // not a regular file.
  const Case cases[] = {
      {"unset", std::nullopt, false},
      {"empty", "", false},
      {"regular file, mode not examined", root + "/tool", true},
      {"later directory", root + "/empty:" + root + "/folder:" + root + "/tool", true},
      {"a directory of that name", root + "/folder", false},
      {"dangling symbolic link", root + "/dangling", false},
      {"symbolic link to a file", root + "/linked", true},
      {"no hit", root + "/empty:" + root + "/nowhere", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets PATH for this case only; the "unset" case passes no value.
    test::ScopedEnv path("PATH", c.path);
    EXPECT_EQ(projectToolOnPath(), c.found);
  }
}

}  // namespace
}  // namespace qm
