// The command line against the real binary: statuses and exact output.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ProcessOptions;
using test::runBinary;
using test::TempDir;

// Points XDG_CACHE_HOME at home/cache and runs in home, so each run gets a fresh cache location. A
// test can then tell whether the binary created it.
ProcessOptions inCache(const TempDir& home, std::vector<std::string> args) {
  ProcessOptions options;
  options.args = std::move(args);
  options.env["XDG_CACHE_HOME"] = (home / "cache").string();
  options.cwd = home.path();
  return options;
}

// The short flags -V and -h must print byte-identical output to --version and --help.
TEST(CommandLine, HelpAndVersionPrintAndSucceed) {
  TempDir home;
  auto version = runBinary(inCache(home, {"--version"}));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quellmark-compare 0.1.0\n");
  EXPECT_EQ(runBinary(inCache(home, {"-V"})).out, version.out);

  auto help = runBinary(inCache(home, {"--help"}));
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // Each fragment only has to appear somewhere in the help; order and surrounding text are not
  // checked.
  const char* expected[] = {
      "quellmark-compare — load two audio files as candidates A and B and serve the listening "
      "workbench over a guarded loopback server.",
      "Candidate A: the first audio file to compare",
      "Candidate B: the second audio file to compare",
      "--port PORT",
      "Bind this loopback port instead of an ephemeral one (per #72)",
      "--cache-max-bytes BYTES",
      "Prune the proxy cache to at most this many bytes (LRU, at startup only)",
      "--out PATH",
      "An existing destination is refused, never overwritten.",
      "--project DIR",
      "Project mode (spec #42): resolve the two positionals as manifest refs",
      "--source PATH",
      "--exclude-source",
      "Project mode: omit the SRC lane even when the candidates share a source",
      "--loudness-match",
      "Off by default — faithful as-is playback is the baseline (#66)",
      "--blind",
      "The written record still carries full identities (#28)",
      "Proxy-cache maintenance",
  };
  for (const char* text : expected) {
    SCOPED_TRACE(text);
    EXPECT_NE(help.out.find(text), std::string::npos);
  }
  EXPECT_EQ(runBinary(inCache(home, {"-h"})).out, help.out);

  // "help cache" prints the cache help on standard output with status 0. A bare "cache" sends it
  // to standard error with status 2.
  auto helpSubcommand = runBinary(inCache(home, {"help", "cache"}));
  EXPECT_EQ(helpSubcommand.status, 0);
  EXPECT_NE(helpSubcommand.out.find("Delete every cached playback proxy and report what was removed"),
            std::string::npos);
}

// Every rejection exits with 2, prints nothing on standard output, and names the offending
// argument alongside the usage line. Hexadecimal values are refused even when, like 0x10, they
// would be in range.
TEST(CommandLine, ParserRejectionsExitWithTwoAndTouchNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* mentions;
  };
  const Case cases[] = {
      {"unknown option", {"--bogus", "a", "b"}, "--bogus"},
      {"port out of range", {"--port", "65536", "a", "b"}, "--port"},
      {"negative port", {"--port", "-1", "a", "b"}, "--port"},
      {"port not a number", {"--port", "http", "a", "b"}, "--port"},
      {"port in hexadecimal", {"--port", "0x10", "a", "b"}, "--port"},
      {"cache budget in hexadecimal", {"--cache-max-bytes", "0x10", "a", "b"}, "--cache-max-bytes"},
      {"negative cache budget", {"--cache-max-bytes", "-1", "a", "b"}, "--cache-max-bytes"},
      {"missing value", {"a", "b", "--out"}, "--out"},
      {"out with project", {"--out", "r.json", "--project", "p", "a", "b"}, "--project"},
      {"source with project", {"--source", "s.wav", "--project", "p", "a", "b"}, "--project"},
      {"exclude-source without project", {"--exclude-source", "a", "b"}, "--project"},
      {"exclude-source with source", {"--exclude-source", "--source", "s", "--project", "p", "a", "b"}, "--source"},
      {"third positional", {"a", "b", "c"}, "c"},
      {"unknown cache subcommand", {"cache", "wipe"}, "wipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case, so the check that no cache was created cannot be muddied by an
    // earlier case.
    TempDir home;
    auto result = runBinary(inCache(home, c.args));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.mentions), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Usage: quellmark-compare"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(home / "cache")) << "the parser runs before the cache is opened";
  }
}

TEST(CommandLine, CacheWithoutClearShowsTheCacheHelpAndExitsWithTwo) {
  TempDir home;
  auto result = runBinary(inCache(home, {"cache"}));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("Proxy-cache maintenance"), std::string::npos);
  EXPECT_NE(result.err.find("clear"), std::string::npos);
}

// Status 1 instead of 2, plus the cache directory existing afterwards, shows this check runs after
// startup has created the cache, unlike the parser's rejections. The "--blind --port 0" case shows
// options alone do not count as files.
TEST(CommandLine, FewerThanTwoFilesFailsAfterTheCacheIsCreated) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"only.wav"},
                           std::vector<std::string>{"--blind", "--port", "0"}}) {
    TempDir home;
    auto result = runBinary(inCache(home, args));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "quellmark-compare: two audio files are required\n\nUsage: quellmark-compare <A> <B>\n");
    EXPECT_TRUE(fs::is_directory(home / "cache" / "quellmark-compare"));
  }
}

// An empty XDG_CACHE_HOME falls back to HOME/.cache, and a relative one is resolved against the
// working directory. With neither set, "cache clear" fails with status 1 and a one-line message.
TEST(CommandLine, CacheLocationFollowsTheEnvironment) {
  TempDir home;
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home_dir;
    fs::path expected_dir;  // relative to the working directory
    std::string expected_err;
  };
  const Case cases[] = {
      {"empty XDG falls back to HOME", "", (home / "h").string(), home / "h" / ".cache" / "quellmark-compare", ""},
      {"relative XDG stays relative", "rel", (home / "h").string(), home / "rel" / "quellmark-compare", ""},
      {"neither set", std::nullopt, std::nullopt, {},
       "quellmark-compare: neither XDG_CACHE_HOME nor HOME set\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.args = {"cache", "clear"};
    options.cwd = home.path();
    // The environment is set directly here instead of through inCache, so each case controls both
    // variables, including leaving them without a value.
    options.env["XDG_CACHE_HOME"] = c.xdg;
    options.env["HOME"] = c.home_dir;
    auto result = runBinary(options);
    // An empty expected error marks the cases that must succeed. The cache directory is created
    // even though there is nothing to clear, as the "already empty" report shows.
    if (c.expected_err.empty()) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_TRUE(fs::is_directory(c.expected_dir));
      EXPECT_NE(result.out.find("cache already empty ("), std::string::npos);
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, c.expected_err);
    }
  }
}

TEST(CommandLine, CacheClearReportsWhatItRemoved) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::size_t>> files;
    bool with_subdirectory;
    std::string expected;  // {dir} stands for the cache directory
  };
  // The report counts every regular file at the top of the cache directory, including a leftover
  // ".tmp": 1000 + 24 = 1024 bytes over 2 files. Whether it says "file" or "files" follows the
  // count.
  const Case cases[] = {
      {"empty", {}, false, "cache already empty ({dir})\n"},
      {"one file", {{"aa.flac", 1000}}, false, "cleared 1 proxy file (1000 bytes) from {dir}\n"},
      {"two files, one a leftover", {{"aa.flac", 1000}, {"bb.flac.77.tmp", 24}}, false,
       "cleared 2 proxy files (1024 bytes) from {dir}\n"},
      {"a subdirectory survives", {{"aa.wav", 10}}, true, "cleared 1 proxy file (10 bytes) from {dir}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    fs::path dir = home / "cache" / "quellmark-compare";
    fs::create_directories(dir);
    for (const auto& [name, size] : c.files) test::writeFile(dir / name, std::string(size, 'x'));
    // A subdirectory and the file inside it must survive the clear and are left out of the report.
    if (c.with_subdirectory) {
      fs::create_directories(dir / "keep");
      test::writeFile(dir / "keep" / "inner.flac", "inner");
    }
    // Positionals and options are ignored in this mode.
    auto result = runBinary(inCache(home, {"a.wav", "b.wav", "--blind", "cache", "clear"}));
    std::string expected = c.expected;
    // Fills in the real cache path; 5 is the length of "{dir}".
    expected.replace(expected.find("{dir}"), 5, dir.string());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    // Whatever the case, no regular file may remain at the top level of the cache directory after
    // clearing.
    std::size_t left = 0;
    for (auto& entry : fs::directory_iterator(dir)) left += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(fs::exists(dir / "keep" / "inner.flac"), c.with_subdirectory);
  }
}

}  // namespace
}  // namespace qm
