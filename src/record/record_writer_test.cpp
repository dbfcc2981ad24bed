#include "record/record_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.h"

namespace qm {
namespace {

TEST(RecordWriter, NamesTheTemporaryFileBesideTheDestination) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    std::string destination;
    std::string expected;
  };
  const Case cases[] = {
      {"/work/out/r.json", "/work/out/.r.json." + pid + ".tmp"},
      {"r.json", "./.r.json." + pid + ".tmp"},
      {"/work/out/", "/work/out/.record.json." + pid + ".tmp"},
      {"/work/out/bad\xff.json", "/work/out/.bad\xEF\xBF\xBD.json." + pid + ".tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    EXPECT_EQ(temporaryPathFor(c.destination).string(), c.expected);
  }
}

TEST(RecordWriter, WritesOnceAndNeverOverwrites) {
  test::TempDir dir;
  const auto destination = dir / "r.json";
  ASSERT_TRUE(writeRecordFile(destination, "{}").has_value());
  EXPECT_EQ(test::readFile(destination), "{}\n");

  auto again = writeRecordFile(destination, "[]");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, RecordError::Kind::RecordExists);
  EXPECT_EQ(again.error().message, "refusing to overwrite an existing record at " + destination.string());
  EXPECT_EQ(test::readFile(destination), "{}\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(RecordWriter, RemovesTheClaimWhenTheTemporaryFileCannotBeWritten) {
  test::TempDir dir;
  const auto destination = dir / "r.json";
  // A directory squatting on the temporary name makes its creation fail.
  std::filesystem::create_directory(temporaryPathFor(destination));

  auto written = writeRecordFile(destination, "{}");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, RecordError::Kind::WriteFailed);
  EXPECT_EQ(written.error().message, "cannot write " + destination.string() + ": Is a directory");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(destination)));
}

}  // namespace
}  // namespace qm
