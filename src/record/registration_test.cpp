/*
 * Tests registerRecord by putting an executable script named after the project tool on PATH. The
 * script records the arguments it was given in a file, and its behaviour decides each case. Each
 * case checks the outcome kind, the captured standard error, the recovery command, and the exact
 * argument list, including a project path that contains a space.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "record/record.h"
#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(RegisterRecord, RunsTheImportCommandAndReadsItsOutcome) {
  struct Case {
    const char* name;
    std::string script;
    Registration::Kind kind;
    std::string error;
  };
  // Both streams in "fills both pipes" send far more than a pipe holds (64 KiB by default on
  // Linux), so the call only returns if it drains both pipes together. The x's on standard output
  // are discarded, and only these y's come back.
  const std::string chatter(300000, 'y');
  const Case cases[] = {
      {"exits 0", "echo imported; exit 0", Registration::Kind::Registered, ""},
      {"exits 2 after one line", "echo 'manifest is locked' >&2; exit 2",
       Registration::Kind::Failed, "manifest is locked\n"},
      {"exits 1 silently", "exit 1", Registration::Kind::Failed, ""},
      {"fills both pipes", "head -c 300000 /dev/zero | tr '\\0' x; "
                           "head -c 300000 /dev/zero | tr '\\0' y >&2; exit 3",
       Registration::Kind::Failed, chatter},
      {"invalid UTF-8 on stderr", "printf 'bad \\377 byte\\n' >&2; exit 1",
       Registration::Kind::Failed, "bad \xEF\xBF\xBD byte\n"},
      {"killed by a signal", "echo bye >&2; kill -KILL $$", Registration::Kind::Failed, "bye\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path project = dir / "my project";
    const fs::path record = project / "evaluations" / "01J0000000000000000000000.json";
    test::writeFakeProjectTool(dir / "bin", dir / "args", c.script);
    // The lookup has to go past the "empty" directory, which holds no such tool, before it reaches
    // "bin".
    test::ScopedEnv path("PATH", (dir / "empty").string() + ":" + (dir / "bin").string() +
                                     ":/usr/bin:/bin");

    Registration registration = registerRecord(project, record);
    EXPECT_EQ(registration.kind, c.kind);
    EXPECT_EQ(registration.error, c.error);
    EXPECT_EQ(registration.recovery, "quellmark project import " + record.string());
    // The argument file holds the count and then each argument on its own line, so the space in
    // "my project" shows it arrived as a single argument.
    EXPECT_EQ(readFile(dir / "args"),
              "4\nimport\n--project\n" + project.string() + "\n" + record.string() + "\n");
  }
}

// With PATH naming only an empty directory, posix_spawnp returns ENOENT. No child is started, so
// no standard error is captured, yet the recovery command is still filled in.
TEST(RegisterRecord, ReportsAToolThatCannotBeStarted) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  test::ScopedEnv path("PATH", (dir / "bin").string());

  Registration registration = registerRecord(dir / "p", dir / "p" / "r.json");
  EXPECT_EQ(registration.kind, Registration::Kind::Failed);
  EXPECT_EQ(registration.error,
            "could not run `quellmark-project import`: No such file or directory");
  EXPECT_EQ(registration.recovery, "quellmark project import " + (dir / "p" / "r.json").string());
}

}  // namespace
}  // namespace qm
