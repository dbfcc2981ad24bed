// A record of many observations posted to the real server: it is concluded
// or refused with its exact message, and the server answers other requests
// while it validates and writes it.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/json_text.h"
#include "raw_client.h"
#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// With 50,000 observations the last index is 49999, which is the item the refusal case's expected
// message names at every level.
constexpr std::size_t kObservations = 50'000;

// The workbench's body with `kObservations` notes; the last one's "at" is
// `last_at`.
std::string bodyWith(const std::string& last_at) {
  Json observations = Json::array();
  for (std::size_t i = 0; i < kObservations; ++i) {
    // Only the final observation takes `last_at`; every other one shares the same valid timestamp,
    // so a refusal can only come from the last note. `position_ms` counts up from 0 and
    // `candidate` alternates, starting with "A" at even indices.
    observations.push_back({{"at", i + 1 == kObservations ? last_at : "2026-12-14T09:36:02.120Z"},
                            {"position_ms", i},
                            {"candidate", i % 2 == 0 ? "A" : "B"},
                            {"text", "note " + std::to_string(i)}});
  }
  return Json{{"result", {{"preference", "A"}, {"confidence", 4}}}, {"observations", std::move(observations)}}.dump();
}

TEST(LargeRecord, IsConcludedOrRefusedWhileTheServerKeepsAnswering) {
  struct Case {
    const char* name;
    std::string last_at;
    int status;
    std::string error;  // the refusal's text; empty when concluded
  };
  // The refusal case's date, February 30, is no real day, so the date-time check fails at
  // /observations/49999/at and the message adds one clause for each enclosing level up to the root
  // "/".
  const Case cases[] = {
      {"concluded", "2026-12-14T09:41:00Z", 200, ""},
      {"refused for its last note", "2026-02-30T09:41:00Z", 400,
       "record does not conform to the schema: /observations/49999/at: String should be a valid date-time; "
       "/observations/49999: Failed to validate against schema associated with property name 'at'.; "
       "/observations: Failed to validate item #49999 in array.; "
       "/: Failed to validate against schema associated with property name 'observations'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::writeFile(dir / "a.wav", test::wavSine(8000, 0.5, 440, 0.5));
    test::writeFile(dir / "b.wav", test::wavSine(8000, 0.5, 550, 0.25));
    test::ProcessOptions options;
    options.args = {(dir / "a.wav").string(), (dir / "b.wav").string()};
    options.env["XDG_CACHE_HOME"] = (dir / "cache").string();
    options.cwd = dir.path();
    test::ServingProcess serving(options);
    ASSERT_TRUE(serving.ready()) << serving.wait().err;

    const std::string body = bodyWith(c.last_at);
    test::RawClient record(serving.port());
    ASSERT_TRUE(record.connected());
    // "Connection: close" makes the server end this connection after its answer, so `receiveAll`
    // can collect the whole response; the body goes out before the session request below is made.
    ASSERT_TRUE(record.send("POST /record HTTP/1.1\r\n" + serving.pageHeadLines() +
                            "Connection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body));

    // This request goes out on a second connection while the record is still being handled, so a
    // 200 here shows the server keeps answering meanwhile.
    const auto session = test::httpRequest(serving.port(), "GET", "/session", serving.pageHeaders());
    EXPECT_EQ(session.status, 200) << session.body;

    const std::string answer = record.receiveAll(120);
    const auto split = answer.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << answer.substr(0, 200);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << answer.substr(0, split);
    const Json answered = Json::parse(answer.substr(split + 4));
    if (c.status == 200) {
      // The answer's `path` names the file the server wrote; reading it back checks that all
      // 50,000 notes and the last timestamp arrived intact.
      const Json written = Json::parse(test::readFile(answered.at("path").get<std::string>()));
      EXPECT_EQ(written["observations"].size(), kObservations);
      EXPECT_EQ(written["observations"].back()["at"], c.last_at);
      // A concluded record lets the serving process exit with status 0.
      EXPECT_EQ(serving.wait().status, 0);
    } else {
      EXPECT_EQ(answered, Json({{"error", c.error}}));
      // Refused, the session stays open for another attempt.
      EXPECT_EQ(test::httpRequest(serving.port(), "GET", "/session", serving.pageHeaders()).status,
                200);
    }
  }
}

}  // namespace
}  // namespace qm
