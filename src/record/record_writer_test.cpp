/*
 * Tests temporaryPathFor and writeRecordFile in fresh temporary directories, running most cases
 * once for each placement so that the link, exclusive rename and claim-then-rename paths are all
 * held to the same rules. A typical test sets up whatever should already exist at the destination
 * or at a temporary name, calls the writer, and then checks the error kind and message, the
 * destination's bytes, and what is left in the directory. Passing a fixed suffix source lets a
 * test know, and occupy in advance, every temporary name the writer will draw.
 */
#include "record/record_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Every placement in the order place() falls back through them; passing one as `first` makes the
// writer start at that step.
constexpr Placement kPlacements[] = {Placement::Link, Placement::RenameNoReplace, Placement::ClaimThenRename};

const char* nameOf(Placement placement) {
  switch (placement) {
    case Placement::Link: return "link";
    case Placement::RenameNoReplace: return "rename without replacing";
    case Placement::ClaimThenRename: return "claim, then rename";
  }
  return "";
}

// Hands out the given suffixes in turn, so that a test knows every
// temporary name the writer will try.
TemporarySuffix suffixes(std::vector<std::string> names) {
  // The position lives in a shared_ptr so that every copy of the returned std::function advances
  // the same counter. Past the end the last name repeats, so {"same"} gives "same" on every
  // attempt.
  auto next = std::make_shared<std::size_t>(0);
  return [names = std::move(names), next]() -> std::expected<std::string, std::string> {
    return names[std::min(names.size() - 1, (*next)++)];
  };
}

// directory_iterator also lists hidden names, and every temporary starts with ".", so a temporary
// left behind raises this count.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(RecordWriter, NamesTheTemporaryFileBesideTheDestination) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    std::string destination;
    std::string expected;
  };
  // A bare name gets "./" as its parent. A trailing slash leaves no final component, so
  // "record.json" is used instead. The invalid byte 0xff comes out as U+FFFD (EF BF BD in UTF-8).
  const Case cases[] = {
      {"/work/out/r.json", "/work/out/.r.json." + pid + ".c0ffee.tmp"},
      {"r.json", "./.r.json." + pid + ".c0ffee.tmp"},
      {"/work/out/", "/work/out/.record.json." + pid + ".c0ffee.tmp"},
      {"/work/out/bad\xff.json", "/work/out/.bad\xEF\xBF\xBD.json." + pid + ".c0ffee.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    EXPECT_EQ(temporaryPathFor(c.destination, "c0ffee").string(), c.expected);
  }
}

TEST(RecordWriter, WritesOnceAndNeverOverwritesWhicheverPlacement) {
  for (Placement placement : kPlacements) {
    SCOPED_TRACE(nameOf(placement));
    test::TempDir dir;
    const auto destination = dir / "r.json";
    auto written = writeRecordFile(destination, "{}", {}, placement);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_FALSE(written->warning.has_value());
    EXPECT_EQ(test::readFile(destination), "{}\n");

    // The second write finds the name taken: link() and the exclusive rename fail with EEXIST, and
    // the claim's O_EXCL create fails the same way. All three become RecordExists.
    auto again = writeRecordFile(destination, "[]", {}, placement);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, RecordError::Kind::RecordExists);
    EXPECT_EQ(again.error().message, "refusing to overwrite an existing record at " + destination.string());
    EXPECT_EQ(test::readFile(destination), "{}\n");
    // Neither attempt leaves its temporary behind.
    EXPECT_EQ(entries(dir.path()), 1u);
  }
}

// Each kind of entry makes link, rename-without-replace and O_EXCL create fail with EEXIST. The
// ".gone" check shows that nothing was created through the dangling link.
TEST(RecordWriter, RefusesEveryKindOfEntryAtTheDestination) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& destination, const fs::path& victim)> place;
  };
  const Case cases[] = {
      {"a file", [](const fs::path& d, const fs::path&) { test::writeFile(d, "mine"); }},
      {"a directory", [](const fs::path& d, const fs::path&) { fs::create_directory(d); }},
      {"a link to a file", [](const fs::path& d, const fs::path& v) { fs::create_symlink(v, d); }},
      {"a dangling link", [](const fs::path& d, const fs::path& v) { fs::create_symlink(v.string() + ".gone", d); }},
  };
  for (Placement placement : kPlacements) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(nameOf(placement)) + ", " + c.name);
      test::TempDir dir;
      const auto victim = dir / "victim";
      test::writeFile(victim, "precious");
      c.place(dir / "r.json", victim);
      auto written = writeRecordFile(dir / "r.json", "{}", {}, placement);
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().kind, RecordError::Kind::RecordExists);
      EXPECT_EQ(test::readFile(victim), "precious");
      EXPECT_FALSE(fs::exists(victim.string() + ".gone"));
    }
  }
}

TEST(RecordWriter, NeverWritesThroughALinkAtATemporaryName) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& victim)> plant;
  };
  const Case cases[] = {
      {"symbolic link", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); }},
      {"hard link", [](const fs::path& at, const fs::path& v) { fs::create_hard_link(v, at); }},
      {"dangling symbolic link", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v.string() + ".new", at); }},
  };
  for (Placement placement : kPlacements) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(nameOf(placement)) + ", " + c.name);
      test::TempDir dir;
      const auto destination = dir / "r.json";
      const auto victim = dir / "victim";
      test::writeFile(victim, "precious");
      // Both the first and the second name the writer will draw are taken.
      for (const char* suffix : {"first", "second"}) c.plant(temporaryPathFor(destination, suffix), victim);
      auto written = writeRecordFile(destination, "{}", suffixes({"first", "second", "third"}), placement);
      ASSERT_TRUE(written.has_value()) << written.error().message;
      EXPECT_EQ(test::readFile(destination), "{}\n");
      EXPECT_EQ(test::readFile(victim), "precious");
      EXPECT_FALSE(fs::exists(victim.string() + ".new"));
      // The planted entries are someone else's and stay; ours is gone.
      EXPECT_FALSE(fs::exists(fs::symlink_status(temporaryPathFor(destination, "third"))));
      EXPECT_TRUE(fs::exists(fs::symlink_status(temporaryPathFor(destination, "first"))));
    }
  }
}

// A directory takes the only name the writer can draw, so all kTemporaryAttempts (8) opens fail
// with EEXIST, and the last errno ends up in the message.
TEST(RecordWriter, GivesUpWhenEveryTemporaryNameIsTaken) {
  test::TempDir dir;
  const auto destination = dir / "r.json";
  fs::create_directory(temporaryPathFor(destination, "same"));
  auto written = writeRecordFile(destination, "{}", suffixes({"same"}));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, RecordError::Kind::WriteFailed);
  EXPECT_EQ(written.error().message, "cannot write " + destination.string() + ": File exists");
  EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
}

TEST(RecordWriter, AMissingDirectoryFailsAndCreatesNothing) {
  test::TempDir dir;
  const auto destination = dir / "missing" / "r.json";
  // The first open fails with ENOENT rather than EEXIST, so no further names are tried. The writer
  // never creates the parent directory.
  auto written = writeRecordFile(destination, "{}");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, RecordError::Kind::WriteFailed);
  EXPECT_EQ(written.error().message, "cannot write " + destination.string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(RecordWriter, KeepsTheRecordWhenTheDirectoryCannotBeFlushed) {
  test::TempDir dir;
  const auto box = dir / "drop-box";
  fs::create_directory(box);
  // Write and search permission only: the record can be created and linked,
  // but the directory cannot be opened to flush it.
  ASSERT_EQ(::chown(box.c_str(), 65534, 65534), 0);
  // Mode 0300 grants write and search but not read, so opening the directory with O_RDONLY |
  // O_DIRECTORY fails with EACCES.
  ASSERT_EQ(::chmod(box.c_str(), 0300), 0);
  // The unprivileged user needs search permission on the outer directory to reach the drop box.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  auto outcome = test::runAsNobody([&]() -> std::string {
    auto written = writeRecordFile(box / "r.json", "{}");
    if (!written) return "failed: " + written.error().message;
    return written->warning.value_or("no warning");
  });
  // runAsNobody returns no value when it cannot switch users, and the test is skipped then.
  if (!outcome) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  EXPECT_EQ(*outcome, "quellmark-compare: warning: the record at " + (box / "r.json").string() +
                          " is written, but its directory could not be flushed to stable storage: "
                          "Permission denied");
  // Read permission is given back so that the directory can be listed.
  ASSERT_EQ(::chmod(box.c_str(), 0700), 0);
  EXPECT_EQ(test::readFile(box / "r.json"), "{}\n");
  // Only the record remains, so the temporary's second name from the link was removed even though
  // the flush failed.
  EXPECT_EQ(entries(box), 1u);
}

}  // namespace
}  // namespace qm
