// Whole runs of the real binary: launch, serve, conclude, exit.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "common/json_text.h"
#include "raw_client.h"
#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ProcessOptions;
using test::ServingProcess;
using test::TempDir;

struct Fixture {
  TempDir dir;
  // The sources are declared after dir so their initializers can use it. Both are one-second 440
  // Hz sines at 48 kHz that differ only in amplitude (0.5 against 0.25), so their contents differ.
  fs::path a = dir / "a.wav";
  fs::path b = dir / "b.wav";
  Fixture() {
    test::writeFile(a, test::wavSine(48000, 1.0, 440, 0.5));
    test::writeFile(b, test::wavSine(48000, 1.0, 440, 0.25));
  }
  // Pointing XDG_CACHE_HOME at dir/cache keeps every run's cache inside the temporary directory.
  // The working directory is dir, which is why the record is expected to land in dir.
  ProcessOptions options(std::vector<std::string> args) const {
    ProcessOptions o;
    o.args = std::move(args);
    o.env["XDG_CACHE_HOME"] = (dir / "cache").string();
    o.cwd = dir.path();
    return o;
  }
};


TEST(RunFlow, BareFileSessionServesConcludesAndExitsCleanly) {
  Fixture f;
  ServingProcess server(f.options({f.a.string(), f.b.string()}));
  ASSERT_TRUE(server.ready());
  // The address line must be loopback on some port, with a token of exactly 32 lowercase hex
  // digits.
  EXPECT_TRUE(std::regex_match(server.addressLine(),
                               std::regex(R"(http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{32})")));

  auto session = test::httpRequest(server.port(), "GET", "/session", server.pageHeaders());
  ASSERT_EQ(session.status, 200);
  Json document = Json::parse(session.body);
  for (const auto& candidate : document["candidates"]) {
    // 4800 frames is a tenth of a second at 48 kHz.
    auto page = test::httpRequest(server.port(), "GET", candidate["audio"].get<std::string>() + "/pcm?start=0&frames=4800",
                                  server.pageHeaders());
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("X-Quellmark-Frames"), "4800");
    // 4800 frames at four bytes each makes a 19200-byte body.
    EXPECT_EQ(page.body.size(), 4800u * 2 * 2);
  }

  // Posting a result concludes the session, and the 200 answer carries the path of the record it
  // wrote.
  auto concluded = test::httpRequest(server.port(), "POST", "/record", server.pageHeaders(),
                                     R"({"result":{"preference":"B","confidence":4}})");
  ASSERT_EQ(concluded.status, 200) << concluded.body;
  Json answer = Json::parse(concluded.body);
  fs::path written = answer["path"].get<std::string>();
  EXPECT_EQ(written.parent_path(), f.dir.path());
  // The record's name is 26 characters of a ULID-shaped alphabet, followed by .json.
  EXPECT_TRUE(std::regex_match(written.filename().string(), std::regex(R"([0-7][0-9A-HJKMNP-TV-Z]{25}\.json)")));
  EXPECT_FALSE(answer.contains("reveal"));
  EXPECT_FALSE(answer.contains("registration"));

  // After concluding, the process exits by itself: status 0 and nothing on stderr.
  auto finished = server.wait();
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.err, "");
  Json record = Json::parse(test::readFile(written));
  EXPECT_EQ(record["mode"], "ab");
  EXPECT_EQ(record["result"], Json::parse(R"({"preference":"B","confidence":4})"));
  // Candidate paths are recorded as given on the command line, in order.
  EXPECT_EQ(record["candidates"][0]["path"], f.a.string());
}


TEST(RunFlow, AConclusionIsAnsweredInFullThenTheRunEndsWithoutServingOthers) {
  Fixture f;
  ServingProcess server(f.options({f.a.string(), f.b.string()}));
  ASSERT_TRUE(server.ready());
  // These raw header lines let requests be written by hand on sockets that httpRequest does not
  // manage.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const std::string token_line = "X-Quellmark-Token: " + server.token() + "\r\n";
  // One idle connection, and one whose request is still arriving.
  test::RawClient idle(server.port());
  test::RawClient partial(server.port());
  ASSERT_TRUE(idle.connected());
  ASSERT_TRUE(partial.connected());
  // No blank line ends these headers, so the server is left in the middle of this request when the
  // conclusion arrives.
  ASSERT_TRUE(partial.send("POST /record HTTP/1.1\r\n" + host + token_line));

  auto concluded = test::httpRequest(server.port(), "POST", "/record", server.pageHeaders(),
                                     R"({"result":{"preference":null}})");
  ASSERT_EQ(concluded.status, 200) << concluded.body;
  // Content-Length matching the body shows the answer is sent whole even though the run is ending.
  EXPECT_EQ(concluded.header("Content-Length"), std::to_string(concluded.body.size()));
  EXPECT_TRUE(Json::parse(concluded.body).contains("path")) << concluded.body;

  auto finished = server.wait();
  // The two open connections must not keep the process alive until the wait times out.
  EXPECT_FALSE(finished.timed_out);
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.err, "");
  const std::string body = R"({"result":{"preference":null}})";
  // The late bytes may or may not be taken by the closed socket; either way
  // nothing comes back.
  partial.send("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(partial.receiveAll(), "");
  idle.send("GET /session HTTP/1.1\r\n" + host + token_line + "\r\n");
  EXPECT_EQ(idle.receiveAll(), "");
}

TEST(RunFlow, AFileNameThatIsNotUtf8IsLoadedAndShownWithReplacements) {
  Fixture f;
  // Byte 0xFF is not valid UTF-8; on POSIX, std::filesystem keeps the name as raw bytes.
  const fs::path odd = f.dir / "b\xff.wav";
  fs::copy_file(f.b, odd);
  ServingProcess server(f.options({f.a.string(), odd.string()}));
  // If launch fails, waiting yields stderr so the failure message appears in the test output.
  ASSERT_TRUE(server.ready()) << server.wait().err;
  auto session = test::httpRequest(server.port(), "GET", "/session", server.pageHeaders());
  ASSERT_EQ(session.status, 200);
  const Json document = Json::parse(session.body);
  const Json& candidate = document["candidates"][1];
  // Both the name and the full path show the bad byte as U+FFFD.
  EXPECT_EQ(candidate["name"], "b\uFFFD.wav");
  EXPECT_EQ(candidate["path"], f.dir.path().string() + "/b\uFFFD.wav");
}

TEST(RunFlow, LaunchFailuresPrintOneLineAndExitWithOne) {
  Fixture f;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string expected_err;
  };
  // The blind case is only a prefix, since the message goes on after "(sha256 ". The other two
  // cases are whole lines.
  const Case cases[] = {
      {"blind over identical content", {"--blind", f.a.string(), f.a.string()},
       "quellmark-compare: cannot blind-compare " + f.a.string() + " and " + f.a.string() +
           ": identical audio content (sha256 "},
      {"missing file", {f.a.string(), (f.dir / "nope.wav").string()},
       "quellmark-compare: cannot read " + (f.dir / "nope.wav").string() + ": No such file or directory\n"},
      {"not audio", {f.a.string(), (f.dir / "notes.txt").string()},
       "quellmark-compare: cannot decode " + (f.dir / "notes.txt").string() +
           ": unsupported feature: core (probe): no suitable format reader found\n"},
  };
  // The cases hold only paths, so the text file can be written after they are built but before any
  // run.
  test::writeFile(f.dir / "notes.txt", "hello");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = test::runBinary(f.options(c.args));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // rfind with position 0 returns 0 only when err starts with the expected text.
    EXPECT_EQ(result.err.rfind(c.expected_err, 0), 0u) << result.err;
    // Exactly one newline means the failure is reported on a single line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

TEST(RunFlow, APortInUseFailsTheLaunch) {
  Fixture f;
  ServingProcess first(f.options({f.a.string(), f.b.string()}));
  ASSERT_TRUE(first.ready());
  const std::string port = std::to_string(first.port());
  // The first server still holds its port, so binding the same port with --port must fail.
  auto second = test::runBinary(f.options({"--port", port, f.a.string(), f.b.string()}));
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "quellmark-compare: cannot bind 127.0.0.1:" + port + ": Address already in use\n");
}

TEST(RunFlow, PruningBelowTheSessionsOwnProxiesLeavesItsAudioUnservable) {
  Fixture f;
  // A cache limit of zero bytes prunes even this session's own proxies, so no lane can be played.
  ServingProcess server(f.options({"--cache-max-bytes", "0", f.a.string(), f.b.string()}));
  ASSERT_TRUE(server.ready());
  auto session = test::httpRequest(server.port(), "GET", "/session", server.pageHeaders());
  Json document = Json::parse(session.body);
  const Json& lane = document["candidates"][0];
  auto page = test::httpRequest(server.port(), "GET", lane["audio"].get<std::string>() + "/pcm?start=0&frames=1",
                                server.pageHeaders());
  EXPECT_EQ(page.status, 404);
  // The 404 names the lane by the label from the session document and says to run the binary
  // again.
  EXPECT_EQ(page.body, R"({"category":"missing","error":"Lane )" + lane["label"].get<std::string>() +
                           R"('s playback copy is gone: run `quellmark-compare` again"})");
  // The cache directory must still exist, but pruning has left it empty.
  EXPECT_TRUE(fs::is_empty(f.dir / "cache" / "quellmark-compare"));
}

}  // namespace
}  // namespace qm
