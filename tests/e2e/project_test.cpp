// Project sessions against the real binary: manifest refs in, a record written
// into the project and handed to a fake quellmark-project.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ProcessOptions;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Project id written into the manifest's project entry; each candidate of the concluded record is
// expected to carry it back under "project".
const char* kProjectId = "01HPROJECT0000000000000000";

// Mixdown gives the manifest one derivation with src as its input and a and b as its outputs; None
// leaves out "derivations", so a and b share no source asset.
enum class Derivations { Mixdown, None };
// UpperCaseA writes asset a's digest upper-cased in the manifest, which the launch test expects to
// be reported as a mismatch, not accepted.
enum class Digests { AsComputed, UpperCaseA };

// A project "proj" under `root`: three real WAV files and a manifest with
// their real digests; with Mixdown, a and b are made from src.
void writeProject(const fs::path& root, Derivations derivations, Digests digests) {
  // Every path written to the manifest is relative to this directory; the sessions are launched
  // from its parent and name it "proj".
  const fs::path dir = root / "proj";
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  json assets = json::array();
  // Each file gets its own frequency, so the three files have different bytes and therefore
  // different digests.
  const std::pair<const char*, double> files[] = {{"src", 440.0}, {"a", 550.0}, {"b", 660.0}};
  for (const auto& [id, frequency] : files) {
    // src goes under in/ and a and b under out/, giving paths such as "out/a.wav", which the
    // launch errors quote as "proj/out/a.wav".
    const std::string path = std::string(id == std::string("src") ? "in/" : "out/") + id + ".wav";
    const std::string bytes = test::wavSine(8000, 0.25, frequency, 0.25);
    writeFile(dir / path, bytes);
    // The digest is taken from the exact bytes just written, so with AsComputed every manifest
    // entry matches its file.
    std::string sha = sha256Hex(bytes);
    if (digests == Digests::UpperCaseA && id == std::string("a"))
      std::transform(sha.begin(), sha.end(), sha.begin(), [](unsigned char c) { return std::toupper(c); });
    assets.push_back({{"id", id}, {"path", path}, {"sha256", sha}});
  }
  // Manifest layout: a project object with id and name, the asset list, and optionally the
  // derivations added below.
  json manifest = {{"project", {{"id", kProjectId}, {"name", "demo"}}}, {"assets", assets}};
  if (derivations == Derivations::Mixdown)
    manifest["derivations"] = {{{"id", "mixdown"}, {"inputs", {"src"}}, {"outputs", {"a", "b"}}}};
  writeFile(dir / "quellmark.project.json", manifest.dump(2));
}

// The working directory is the temp root, so "--project proj" resolves there, and the cache goes
// under it. PATH puts the temp bin first so the fake quellmark-project is found, while /usr/bin
// and /bin stay on it for the fake's shell commands.
ProcessOptions projectRun(const TempDir& root, std::vector<std::string> args) {
  ProcessOptions options;
  options.args = std::move(args);
  options.cwd = root.path();
  options.env["XDG_CACHE_HOME"] = (root / "cache").string();
  options.env["PATH"] = (root / "bin").string() + ":/usr/bin:/bin";
  return options;
}

// Concludes a running session by posting a result to /record with the page's own headers plus a
// JSON content type. The response body carries the saved record's "path" and, in a project
// session, its "registration".
test::HttpResponse conclude(const test::ServingProcess& serving) {
  auto headers = serving.pageHeaders();
  headers.emplace_back("Content-Type", "application/json");
  return test::httpRequest(serving.port(), "POST", "/record", headers,
                           R"({"result": {"preference": "A", "confidence": 4}})");
}

TEST(ProjectSession, ConcludesIntoTheProjectAndRegistersTheRecord) {
  struct Case {
    const char* name;
    // With nullopt the fake is still written (as "exit 0") so the launch finds it, then it is
    // deleted once the server is ready, so only the registration step fails to run it.
    std::optional<std::string> tool;  // nullopt: removed after launch
    int status;
    std::optional<std::string> error;  // nullopt: registered
  };
  // status is the expected exit status of the binary; error is the expected "registration.error"
  // text, and nullopt on a tool case means registration is expected to succeed.
  const Case cases[] = {
      {"registered", "exit 0", 0, std::nullopt},
      {"refused with a message", "echo 'project is locked' >&2; exit 2", 1, "project is locked\n"},
      {"refused silently", "exit 1", 1, ""},
      {"removed before the conclusion", std::nullopt, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    writeProject(root.path(), Derivations::Mixdown, Digests::AsComputed);
    // The fake tool records what it was called with into root/args; the check below expects the
    // argument count and then each argument, one per line.
    test::writeFakeProjectTool(root / "bin", root / "args", c.tool.value_or("exit 0"));

    test::ServingProcess serving(projectRun(root, {"--project", "proj", "a", "b"}));
    ASSERT_TRUE(serving.ready()) << serving.wait().err;
    // Deleting only after ready() proves the binary looks the tool up again at conclusion time
    // rather than keeping a handle from launch.
    if (!c.tool) fs::remove(root / "bin" / "quellmark-project");
    test::HttpResponse response = conclude(serving);
    test::ProcessResult ended = serving.wait();

    // The POST answers 200 in every case: the record is saved into the project even when
    // registration fails.
    ASSERT_EQ(response.status, 200) << response.body;
    const json body = json::parse(response.body);
    const std::string path = body.at("path").get<std::string>();
    const fs::path project = root / "proj";
    // Records land in an "evaluations" directory inside the project, whatever the tool does.
    EXPECT_EQ(fs::path(path).parent_path(), project / "evaluations");
    // The command a user can run to register the saved record by hand; it appears in both the JSON
    // answer and standard error on failure.
    const std::string recovery = "quellmark project import " + path;

    // The fake was called with four arguments: "import", "--project", the project's absolute
    // directory and the record's path.
    if (c.tool) {
      EXPECT_EQ(readFile(root / "args"),
                "4\nimport\n--project\n" + project.string() + "\n" + path + "\n");
    }
    // Only a tool that exists and exits 0 counts as registered, and then the session prints
    // nothing to standard error.
    if (c.tool && !c.error) {
      EXPECT_EQ(body.at("registration"), json({{"registered", true}}));
      EXPECT_EQ(ended.err, "");
    } else {
      const json& registration = body.at("registration");
      EXPECT_EQ(registration.at("registered"), false);
      EXPECT_EQ(registration.at("recovery"), recovery);
      const std::string error = registration.at("error").get<std::string>();
      // Every failed registration starts standard error with this line, then gives the tool's own
      // message, if any, and finally the recovery command.
      const std::string first_line = "quellmark-compare: the record was saved to " + path +
                                     " but could not be registered with the project:\n";
      if (c.error) {
        EXPECT_EQ(error, *c.error);
        // For the silent refusal the tool printed nothing, so the first line is followed directly
        // by the recovery command.
        const std::string shown = c.error->empty() ? "" : "project is locked\n";
        EXPECT_EQ(ended.err, first_line + shown + recovery + "\n");
      } else {
        // When the tool could not be run, the error starts with this fixed prefix and the rest
        // comes from the failed launch; it is then echoed unchanged on standard error.
        EXPECT_EQ(error.rfind("could not run `quellmark-project import`: ", 0), 0u) << error;
        EXPECT_EQ(ended.err, first_line + error + "\n" + recovery + "\n");
      }
    }
    // Exit status 0 only when registration succeeded; every failure, including a tool that could
    // not run, exits 1 even though the record was saved.
    EXPECT_EQ(ended.status, c.status);

    // Candidates keep the order of the refs given on the command line, a then b, and each is tied
    // to the manifest's project id.
    const json record = json::parse(readFile(path));
    ASSERT_EQ(record.at("candidates").size(), 2u);
    EXPECT_EQ(record["candidates"][0].at("asset"), "a");
    EXPECT_EQ(record["candidates"][0].at("project"), kProjectId);
    EXPECT_EQ(record["candidates"][1].at("asset"), "b");
    EXPECT_EQ(record["candidates"][1].at("project"), kProjectId);
  }
}

// Without derivations, a and b have no common source, so a note is printed. With --exclude-source
// the note is absent, and in both cases the session still concludes and exits 0.
TEST(ProjectSession, NotesAMissingSourceUnlessItIsExcluded) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"no derivations", {"--project", "proj", "a", "b"},
       "quellmark-compare: note: a and b share no source asset in this project — the session has "
       "no SRC lane\n"},
      {"source excluded", {"--project", "proj", "--exclude-source", "a", "b"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    writeProject(root.path(), Derivations::None, Digests::AsComputed);
    test::writeFakeProjectTool(root / "bin", root / "args", "exit 0");

    test::ServingProcess serving(projectRun(root, c.args));
    ASSERT_TRUE(serving.ready()) << serving.wait().err;
    EXPECT_EQ(conclude(serving).status, 200);
    test::ProcessResult ended = serving.wait();
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.err, c.err);
  }
}

// All three cases fail at launch with status 1 and no standard output. The checks after the loop
// prove that no record directory was made and that the tool was never called.
TEST(ProjectSession, LaunchFailuresNameTheManifestProblem) {
  TempDir root;
  writeProject(root.path(), Derivations::Mixdown, Digests::UpperCaseA);
  test::writeFakeProjectTool(root / "bin", root / "args", "exit 0");
  const std::string a_bytes = readFile(root / "proj" / "out" / "a.wav");
  std::string upper = sha256Hex(a_bytes);
  // The expected message quotes the manifest's upper-cased digest as "expected" and sha256Hex's
  // form as "found", so the two differ only in letter case.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"upper-case manifest digest", {"--project", "proj", "a", "b"},
       "quellmark-compare: asset a (proj/out/a.wav) does not match the manifest: expected sha256 " +
           upper + ", found " + sha256Hex(a_bytes) + "\n"},
      {"no manifest", {"--project", "elsewhere", "a", "b"},
       "quellmark-compare: no project manifest at elsewhere/quellmark.project.json\n"},
      {"path-like ref", {"--project", "proj", "out/a.wav", "b"},
       "quellmark-compare: \"out/a.wav\" looks like a path, but --project takes manifest refs (an "
       "asset id, or name@derivation)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ProcessResult result = test::runBinary(projectRun(root, c.args));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_FALSE(fs::exists(root / "proj" / "evaluations"));
  EXPECT_FALSE(fs::exists(root / "args"));
}

// Checks the order of launch checks: a missing manifest is reported before the tool lookup, and
// both come before the refs' UTF-8. The last case's first ref "a/x" would look like a path, yet
// the error names the second ref, so both refs are checked for UTF-8 before the path-like check.
TEST(ProjectSession, RefsThatAreNotUtf8FailOnlyAfterTheManifestAndTheTool) {
  TempDir root;
  writeProject(root.path(), Derivations::Mixdown, Digests::AsComputed);
  test::writeFakeProjectTool(root / "bin", root / "args", "exit 0");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> path;  // replaces PATH when set
    std::string err;
  };
  const Case cases[] = {
      {"manifest first", {"--project", "elsewhere", "a\xff", "b\xff"}, std::nullopt,
       "quellmark-compare: no project manifest at elsewhere/quellmark.project.json\n"},
      {"tool second", {"--project", "proj", "a\xff", "b\xff"}, "/usr/bin:/bin",
       "quellmark-compare: quellmark-project is not on PATH; install it (`pip install "
       "quellmark-project`) before launching a project session\n"},
      {"first ref", {"--project", "proj", "a\xff", "b\xff"}, std::nullopt,
       "quellmark-compare: the first ref is not valid UTF-8\n"},
      {"second ref", {"--project", "proj", "a/x", "b\xff"}, std::nullopt,
       "quellmark-compare: the second ref is not valid UTF-8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options = projectRun(root, c.args);
    // Replacing PATH drops the temp bin, so the fake tool cannot be found.
    if (c.path) options.env["PATH"] = *c.path;
    test::ProcessResult result = test::runBinary(options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace qm
