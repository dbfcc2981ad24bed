/*
 * Runs the proxy cache's public functions against real directories made in a TempDir: where
 * openProxyCache puts the cache under various environments, what clearProxyCache deletes and
 * reports, which temporaries removeStaleTemporaries drops at start-up, which files pruneProxyCache
 * keeps for a given budget, and the error text when the directory cannot be listed. Most tests are
 * tables of cases, each run under SCOPED_TRACE with its name. The parent's process id marks a
 * temporary as live, since that process runs while the tests do, and 4194305 marks one whose
 * process is gone.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <set>

#include "cache/proxy_cache.h"
#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is kept only if the variable was set, so old_ stays nullopt for an unset
  // variable and the destructor unsets it again rather than setting it to empty.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }

 private:
  // nullopt unsets the variable while an empty string sets it empty; the location cases depend on
  // the difference, since an empty XDG_CACHE_HOME falls back to HOME but an empty HOME is used as
  // given.
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

  // Only the pointer is kept, so the name must outlive the object, as the string literals passed
  // in here do.
  const char* name_;
  std::optional<std::string> old_;
};

// Switches the process's working directory for one scope, so relative cache locations that
// openProxyCache creates land inside the test's temporary directory.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedWorkingDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Only the access time changes, as UTIME_OMIT keeps the modification time, and AT_SYMLINK_NOFOLLOW
// sets a link's own time rather than its target's. Pruning ranks entries by st_atim, so this is
// what orders the files.
void setAccessTime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {0, UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A sorted set, so the comparisons ignore listing order; directory_iterator never yields "." or
// "..".
std::set<std::string> entryNames(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST(ProxyCache, LocationFollowsTheEnvironment) {
  TempDir tmp;
  ScopedWorkingDirectory cwd(tmp.path());
  writeFile(tmp / "file", "x");
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    fs::path expected_dir;
    std::string expected_error;
  };
  const std::string root = tmp.path().string();
  // An empty HOME gives ".cache/quellmark-compare", relative to the working directory. A regular
  // file as XDG_CACHE_HOME makes create_directories fail with ENOTDIR, whose text becomes the
  // error.
  const Case cases[] = {
      {"XDG_CACHE_HOME, with missing parents", root + "/xdg/deep", root + "/home",
       root + "/xdg/deep/quellmark-compare", ""},
      {"empty XDG_CACHE_HOME falls back to HOME", "", root + "/home", root + "/home/.cache/quellmark-compare", ""},
      {"relative XDG_CACHE_HOME stays relative", "rel/cache", std::nullopt, "rel/cache/quellmark-compare", ""},
      {"empty HOME", std::nullopt, "", ".cache/quellmark-compare", ""},
      {"neither set", std::nullopt, std::nullopt, "", "neither XDG_CACHE_HOME nor HOME set"},
      {"a file in the way", root + "/file", std::nullopt, "", "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto cache = openProxyCache(1234);
    if (!c.expected_error.empty()) {
      ASSERT_FALSE(cache);
      EXPECT_EQ(cache.error().message(), c.expected_error);
      continue;
    }
    ASSERT_TRUE(cache) << cache.error().message();
    EXPECT_EQ(cache->dir, c.expected_dir);
    EXPECT_EQ(cache->max_bytes, 1234u);
    // Joining an absolute expected_dir onto tmp yields expected_dir itself, while a relative one
    // resolves under tmp, which is the working directory here, so both forms check where the
    // directory really is.
    EXPECT_TRUE(fs::is_directory(tmp.path() / c.expected_dir));
  }
}

TEST(ProxyCache, ClearRemovesRegularFilesOnly) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> fill;
    ClearReport expected;
    std::set<std::string> left;
  };
  const std::string digest(64, 'a');
  const Case cases[] = {
      {"empty", [](const fs::path&) {}, {0, 0}, {}},
      {"one proxy of 1000 bytes", [&](const fs::path& dir) { writeFile(dir / (digest + ".flac"), std::string(1000, 'x')); },
       {1, 1000}, {}},
      {"two files",
       [&](const fs::path& dir) {
         writeFile(dir / (digest + ".flac"), std::string(1000, 'x'));
         writeFile(dir / (digest + ".wav"), std::string(24, 'x'));
       },
       {2, 1024}, {}},
      {"leftovers go, a subdirectory and a link stay",
       [&](const fs::path& dir) {
         // Its pid is gone, so this temporary and notes.txt go: 2 files, 7 + 3 = 10 bytes.
         // link.flac is not 64 hexadecimal digits plus an extension, so as a link it stays.
         writeFile(dir / (digest + ".flac.4194305.tmp"), std::string(7, 'x'));
         writeFile(dir / "notes.txt", std::string(3, 'x'));
         fs::create_directory(dir / "sub");
         writeFile(dir / "sub" / "inner.flac", std::string(50, 'x'));
         fs::create_symlink(dir / "sub" / "inner.flac", dir / "link.flac");
       },
       {2, 10}, {"sub", "link.flac"}},
      {"a temporary that a running process writes stays",
       [&](const fs::path& dir) {
         // The parent runs while this test does, so both temporaries are live and only the 5-byte
         // proxy goes.
         writeFile(dir / (digest + ".flac." + std::to_string(::getppid()) + ".tmp"), std::string(7, 'x'));
         writeFile(dir / (digest + ".facts.json." + std::to_string(::getppid()) + ".tmp"), std::string(7, 'x'));
         writeFile(dir / (digest + ".flac"), std::string(5, 'x'));
       },
       {1, 5}, {digest + ".flac." + std::to_string(::getppid()) + ".tmp",
                digest + ".facts.json." + std::to_string(::getppid()) + ".tmp"}},
      {"links, FIFOs and devices under cache names go, a directory under one stays",
       [&](const fs::path& dir) {
         // Strays are counted as files of size 0, hence 3 files and 0 bytes; the directory under a
         // temporary name is never removed.
         fs::create_symlink("/dev/zero", dir / (digest + ".flac"));
         ASSERT_EQ(::mkfifo((dir / (digest + ".wav")).c_str(), 0644), 0);
         fs::create_symlink("/etc/passwd", dir / (digest + ".flac.99.tmp"));
         fs::create_directory(dir / (digest + ".wav.98.tmp"));
       },
       {3, 0}, {digest + ".wav.98.tmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // The budget plays no part in clearing.
    ProxyCache cache{tmp.path(), 2147483648ULL};
    c.fill(cache.dir);
    auto report = clearProxyCache(cache);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->files, c.expected.files);
    EXPECT_EQ(report->bytes, c.expected.bytes);
    EXPECT_EQ(entryNames(cache.dir), c.left);
  }
}

TEST(ProxyCache, StartUpRemovesTemporariesOfProcessesThatAreGone) {
  TempDir tmp;
  ProxyCache cache{tmp.path(), 0};
  const std::string digest(64, 'a');
  // A process id that cannot be running: beyond the kernel's pid range.
  const std::string gone = "4194305";
  const std::string alive = std::to_string(::getppid());
  // The file and the link under the gone pid both go, since only directories are spared; "x" is no
  // process id, so that name is no temporary, and the plain proxy is not one either.
  writeFile(tmp / (digest + ".flac." + gone + ".tmp"), "left by a crash");
  fs::create_symlink("/dev/zero", tmp / (digest + ".wav." + gone + ".tmp"));
  writeFile(tmp / (digest + ".flac." + alive + ".tmp"), "being written");
  writeFile(tmp / (digest + ".flac.x.tmp"), "not a temporary name");
  writeFile(tmp / (digest + ".flac"), "a proxy");
  removeStaleTemporaries(cache);
  EXPECT_EQ(entryNames(cache.dir), (std::set<std::string>{digest + ".flac." + alive + ".tmp", digest + ".flac.x.tmp",
                                                           digest + ".flac"}));
}

// Least recently accessed entries go first. A proxy, its facts file and its
// checksums are one entry: their sizes count together, the proxy's access time
// is the entry's, and they leave together. Facts without a proxy are an entry
// of their own.
TEST(ProxyCache, PruneDeletesLeastRecentlyAccessedUntilWithinBudget) {
  constexpr std::uint64_t kGiB = 1ULL << 30;
  const std::string da(64, 'a'), db(64, 'b'), dc(64, 'c');
  // A temporary that a running process (our parent) is writing, and one
  // whose process is gone (beyond the kernel's pid range).
  const std::string live = da + ".flac." + std::to_string(::getppid()) + ".tmp";
  // Its name is not a proxy name, so pruning groups it on its own; in the last case it goes along
  // with x, while the live 5000-byte one is never counted.
  const std::string dead = db + ".flac.4194305.tmp";
  struct File {
    std::string name;
    std::uint64_t size;
    std::int64_t accessed;
    long nanoseconds = 0;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    std::uint64_t max_bytes;
    std::set<std::string> left;
  };
  // Three 1 GiB files total 3 GiB over 2 GiB, so only c, accessed at 100, goes. In "facts count",
  // the da pair is 700 bytes at its proxy's time 100, the total 1000 exceeds 900, and dropping the
  // pair leaves 300. In "the pair is as recent", da is 110 bytes at 100 despite facts at 900 and
  // db is 110 at 200; 220 exceeds 150 and dropping da leaves 110.
  const Case cases[] = {
      {"total equal to the budget", {{"a", 600, 300}, {"b", 400, 100}}, 1000, {"a", "b"}},
      {"three 1 GiB files, default budget", {{"c", kGiB, 100}, {"a", kGiB, 200}, {"b", kGiB, 300}}, 2147483648ULL,
       {"a", "b"}},
      {"nanoseconds order equal seconds", {{"x", 10, 100, 500}, {"y", 10, 100, 200}}, 10, {"x"}},
      {"a budget of 0 empties the cache", {{"x", 10, 100}, {"y", 5, 200}}, 0, {}},
      {"facts count toward the budget",
       {{da + ".flac", 600, 100}, {da + ".facts.json", 100, 400}, {db + ".flac", 300, 300}}, 900,
       {db + ".flac"}},
      {"the pair is as recent as its proxy, not its facts",
       {{da + ".facts.json", 10, 900}, {da + ".flac", 100, 100}, {db + ".wav", 100, 200}, {db + ".facts.json", 10, 50}},
       150, {db + ".wav", db + ".facts.json"}},
      {"facts without a proxy go by their own time",
       {{dc + ".facts.json", 10, 50}, {da + ".flac", 100, 100}, {da + ".facts.json", 10, 100}}, 110,
       {da + ".flac", da + ".facts.json"}},
      {"a budget of 0 takes a proxy with its facts", {{da + ".flac", 1, 100}, {da + ".facts.json", 1, 100}}, 0, {}},
      {"a WAV proxy's checksums count toward it and leave with it",
       {{da + ".crc", 50, 900}, {da + ".wav", 100, 100}, {da + ".facts.json", 10, 900}, {db + ".wav", 100, 200},
        {db + ".crc", 50, 50}},
       160, {db + ".wav", db + ".crc"}},
      {"a live temporary is neither counted nor deleted", {{live, 5000, 10}, {"x", 10, 100}, {"y", 10, 200}}, 20,
       {live, "x", "y"}},
      {"a budget of 0 leaves a live temporary", {{live, 5000, 10}, {dead, 10, 20}, {"x", 10, 100}}, 0, {live}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ProxyCache cache{tmp.path() / "cache", c.max_bytes};
    fs::create_directory(cache.dir);
    for (const auto& file : c.files) {
      writeFile(cache.dir / file.name, "");
      // Sparse, so a 1 GiB file costs no disk space; pruning reads st_size, not the blocks
      // allocated.
      fs::resize_file(cache.dir / file.name, file.size);  // sparse
      // Set after creating and resizing, so the times each case lists are the ones pruning sees.
      setAccessTime(cache.dir / file.name, file.accessed, file.nanoseconds);
    }
    ASSERT_TRUE(pruneProxyCache(cache));
    EXPECT_EQ(entryNames(cache.dir), c.left);
  }
}

TEST(ProxyCache, ClearAndStartUpHandleFactsAndChecksumsLikeProxies) {
  TempDir tmp;
  ProxyCache cache{tmp.path(), 0};
  const std::string digest(64, 'a');
  writeFile(tmp / (digest + ".flac"), "12345");
  writeFile(tmp / (digest + ".facts.json"), "123");
  writeFile(tmp / (digest + ".facts.json.4194305.tmp"), "12");  // its process is gone
  writeFile(tmp / (digest + ".crc.4194305.tmp"), "1");
  fs::create_symlink("/dev/zero", tmp / (std::string(64, 'b') + ".facts.json"));
  fs::create_symlink("/dev/zero", tmp / (std::string(64, 'b') + ".crc"));
  writeFile(tmp / (std::string(64, 'c') + ".crc"), "1234");
  removeStaleTemporaries(cache);
  EXPECT_FALSE(fs::exists(tmp / (digest + ".facts.json.4194305.tmp")));
  EXPECT_FALSE(fs::exists(tmp / (digest + ".crc.4194305.tmp")));
  auto cleared = clearProxyCache(cache);
  ASSERT_TRUE(cleared.has_value());
  // Left after start-up: the 5-byte proxy, the 3-byte facts, the 4-byte checksums and two links
  // counted as strays of size 0, so 5 files and 5 + 3 + 4 = 12 bytes.
  EXPECT_EQ(cleared->files, 5u);
  EXPECT_EQ(cleared->bytes, 12u);
  EXPECT_TRUE(entryNames(cache.dir).empty());
}

TEST(ProxyCache, PruneIgnoresWhatIsNotARegularFile) {
  TempDir tmp;
  ProxyCache cache{tmp.path(), 100};
  writeFile(tmp / "small", std::string(10, 'x'));
  fs::create_directory(tmp / "sub");
  writeFile(tmp / "sub" / "big", "");
  fs::resize_file(tmp / "sub" / "big", 1ULL << 32);
  fs::create_symlink(tmp / "sub" / "big", tmp / "link");
  // lstat sees the link itself and the subdirectory is not entered, so only small's 10 bytes
  // count; 10 is within 100 and nothing goes, the 4 GiB target included.
  ASSERT_TRUE(pruneProxyCache(cache));
  EXPECT_EQ(entryNames(tmp.path()), (std::set<std::string>{"small", "sub", "link"}));
  EXPECT_TRUE(fs::exists(tmp / "sub" / "big"));
}

TEST(ProxyCache, PruneTiesKeepTheListingOrder) {
  TempDir tmp;
  ProxyCache cache{tmp.path(), 20};
  for (const char* name : {"p", "q", "r", "s", "t"}) {
    writeFile(tmp / name, std::string(10, 'x'));
    setAccessTime(tmp / name, 100, 0);
  }
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(tmp.path())) listed.push_back(entry.path().filename().string());
  ASSERT_TRUE(pruneProxyCache(cache));
  // All five share one access time and total 50 against 20, so the stable sort keeps listing order
  // and the first three go. The test takes directory_iterator's order to be the one
  // pruneProxyCache reads from readdir.
  EXPECT_EQ(entryNames(tmp.path()), (std::set<std::string>{listed[3], listed[4]}));
}

// The walk goes on past a file that cannot be deleted. Files in a sticky
// directory can be deleted only by their owner, which holds even for root
// once the pruning process runs as another user.
TEST(ProxyCache, PruneSkipsAFileThatCannotBeDeleted) {
  TempDir tmp;
  ProxyCache cache{tmp.path() / "cache", 150};
  fs::create_directory(cache.dir);
  // Sticky and world-writable: anyone may create files here, but only a file's owner or the
  // directory's owner may delete one.
  ASSERT_EQ(::chmod(cache.dir.c_str(), 01777), 0);
  // Budget 150 against 300: oldest is tried first and its unlink fails, so the total stays 300;
  // middle and newest then go, reaching 100.
  const std::pair<const char*, std::int64_t> files[] = {{"oldest", 100}, {"middle", 200}, {"newest", 300}};
  for (const auto& [name, accessed] : files) {
    writeFile(cache.dir / name, std::string(100, 'x'));
    if (std::string(name) != "oldest") {
      ASSERT_EQ(::chown((cache.dir / name).c_str(), 65534, 65534), 0);
    }
    setAccessTime(cache.dir / name, accessed, 0);
  }
  auto outcome = test::runAsNobody([&] {
    auto pruned = pruneProxyCache(cache);
    return pruned ? std::string("pruned") : pruned.error();
  });
  // A nullopt outcome means the switch to another user was not possible, and the test is skipped
  // rather than failed.
  if (!outcome) {
    GTEST_SKIP() << "needs root to run as another user";
  }
  EXPECT_EQ(*outcome, "pruned");
  EXPECT_EQ(entryNames(cache.dir), (std::set<std::string>{"oldest"}));
}

TEST(ProxyCache, ListingFailuresAreTheOsText) {
  TempDir tmp;
  ProxyCache cache{tmp.path() / "missing", 0};
  // opendir fails with ENOENT here, and both functions return its OS text unchanged.
  auto cleared = clearProxyCache(cache);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "No such file or directory");
  auto pruned = pruneProxyCache(cache);
  ASSERT_FALSE(pruned);
  EXPECT_EQ(pruned.error(), "No such file or directory");
}

}  // namespace
}  // namespace qm
