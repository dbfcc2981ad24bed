// Local clients that try to starve, flood or confuse the real server: every
// case runs against the real binary over real sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "common/json_text.h"
#include "raw_client.h"
#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ServingProcess;
using test::TempDir;

// A thousand connections need more descriptors than a default soft limit.
void raiseDescriptorLimit() {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, 1100u) << "the hard descriptor limit is too low for this test";
}

// Stereo 16-bit white noise at 48 kHz: FLAC cannot shrink it, so its proxy
// is as large as the WAV.
std::string noiseWav(double seconds, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<std::int32_t> sample(-32768, 32767);
  std::vector<std::int32_t> samples(static_cast<std::size_t>(seconds * 48000) * 2);
  for (auto& value : samples) value = sample(generator);
  return test::wavPcm(2, 48000, 16, samples);
}

struct Served {
  TempDir dir;
  std::unique_ptr<ServingProcess> server;
  explicit Served(const std::string& a = test::wavSine(48000, 1.0, 440, 0.5),
                  const std::string& b = test::wavSine(48000, 1.0, 440, 0.25),
                  std::optional<unsigned> descriptor_limit = std::nullopt) {
    test::writeFile(dir / "a.wav", a);
    test::writeFile(dir / "b.wav", b);
    test::ProcessOptions options;
    options.args = {(dir / "a.wav").string(), (dir / "b.wav").string()};
    options.env["XDG_CACHE_HOME"] = (dir / "cache").string();
    options.cwd = dir.path();
    options.descriptor_limit = descriptor_limit;
    server = std::make_unique<ServingProcess>(options);
  }
  std::uint16_t port() const { return server->port(); }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }
  std::string cookie() const {
    return "Cookie: quellmark-" + std::to_string(port()) + "=" + server->token() + "\r\n";
  }
  test::HttpResponse get(const std::string& target) const {
    return test::httpRequest(port(), "GET", target,
                             {{"Host", "127.0.0.1:" + std::to_string(port())},
                              {"Cookie", "quellmark-" + std::to_string(port()) + "=" + server->token()}});
  }
  // The address of a page of lane A's first `frames` frames, from the
  // session document.
  std::string lanePage(std::uint64_t frames) const {
    const Json document = Json::parse(get("/session").body);
    for (const auto& candidate : document["candidates"]) {
      if (candidate["label"] == "A")
        return candidate["audio"].get<std::string>() + "/pcm?start=0&frames=" + std::to_string(frames);
    }
    return {};
  }
  // Resident memory of the server in KiB.
  long residentKib() const {
    std::ifstream status("/proc/" + std::to_string(server->pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
  }
};


struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

// Splits a stream of responses, each framed by its Content-Length.
std::vector<Answer> splitAnswers(std::string raw) {
  std::vector<Answer> answers;
  for (;;) {
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos || raw.size() < 12) return answers;
    Answer answer;
    answer.head = raw.substr(0, end + 4);
    answer.status = std::stoi(raw.substr(9, 3));
    auto at = answer.head.find("Content-Length: ");
    if (at == std::string::npos) return answers;
    std::size_t length = std::stoul(answer.head.substr(at + 16));
    answer.body = raw.substr(end + 4, length);
    answers.push_back(answer);
    raw.erase(0, end + 4 + length);
  }
}

TEST(HostileClients, ThousandTricklingConnectionsDelayNobody) {
  raiseDescriptorLimit();
  Served served;
  ASSERT_TRUE(served.server->ready());
  const std::string head = "GET /session HTTP/1.1\r\n" + served.host();
  std::vector<std::unique_ptr<test::RawClient>> trickling;
  for (int i = 0; i < 1000; ++i) {
    trickling.push_back(std::make_unique<test::RawClient>(served.port()));
    ASSERT_TRUE(trickling.back()->connected()) << "connection " << i;
  }
  for (std::size_t byte = 0; byte < 3; ++byte) {
    for (auto& client : trickling) client->send(head.substr(byte, 1));
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  test::RawClient legitimate(served.port());
  ASSERT_TRUE(legitimate.connected());
  ASSERT_TRUE(legitimate.send("GET /session HTTP/1.1\r\n" + served.host() + served.cookie() +
                              "Connection: close\r\n\r\n"));
  // Five seconds bound the wait: behind a thousand stalled heads, a starved
  // request would wait for ever.
  auto answers = splitAnswers(legitimate.receiveAll(5));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_TRUE(Json::parse(answers[0].body).contains("candidates"));
}

TEST(HostileClients, HeaderFloodEndsTheConnectionWithoutGrowingTheServer) {
  Served served;
  ASSERT_TRUE(served.server->ready());
  const long before = served.residentKib();
  test::RawClient flood(served.port());
  ASSERT_TRUE(flood.connected());
  ASSERT_TRUE(flood.send("GET / HTTP/1.1\r\nHost: evil.com\r\n"));
  std::string line = "X-Flood: " + std::string(1000, 'a') + "\r\n";
  std::string lines;
  for (int i = 0; i < 64; ++i) lines += line;
  const std::size_t limit = 256u * 1024 * 1024;
  std::size_t sent = flood.sendUntilAnswered(lines, limit);
  EXPECT_LT(sent, limit) << "the server kept reading the head";
  std::string answer = flood.receiveAll();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 431")) << answer.substr(0, 80);
  EXPECT_EQ(served.get("/session").status, 200);
  EXPECT_LT(served.residentKib() - before, 64 * 1024);
}

TEST(HostileClients, RefusedPostsAreAnsweredWithoutReadingTheirBodies) {
  Served served;
  ASSERT_TRUE(served.server->ready());
  const long before = served.residentKib();
  const std::size_t declared = 16'000'000;
  struct Case {
    std::string name;
    std::string head;
  };
  const std::string length = "Content-Length: " + std::to_string(declared) + "\r\n";
  const std::vector<Case> cases = {
      {"no token", "POST /record HTTP/1.1\r\n" + served.host() + length + "\r\n"},
      {"wrong host", "POST /record HTTP/1.1\r\nHost: evil.com\r\n" + served.cookie() + length + "\r\n"},
      {"asks to continue", "POST /record HTTP/1.1\r\n" + served.host() + length + "Expect: 100-continue\r\n\r\n"},
      {"foreign origin", "POST /record HTTP/1.1\r\n" + served.host() + served.cookie() +
                             "Origin: http://127.0.0.1:1\r\n" + length + "\r\n"},
      {"chunked", "POST /record HTTP/1.1\r\n" + served.host() + "Transfer-Encoding: chunked\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several at once, each declaring 16 MB and sending only its first 64 KiB.
    std::vector<std::unique_ptr<test::RawClient>> clients;
    for (int i = 0; i < 8; ++i) {
      clients.push_back(std::make_unique<test::RawClient>(served.port()));
      ASSERT_TRUE(clients.back()->send(c.head + std::string(64 * 1024, 'x')));
    }
    for (auto& client : clients) {
      auto answers = splitAnswers(client->receiveAll());
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].status, 403);
      EXPECT_EQ(answers[0].body, "forbidden");
    }
  }
  EXPECT_EQ(served.get("/session").status, 200);
  EXPECT_LT(served.residentKib() - before, 64 * 1024);
}

TEST(HostileClients, PipelinedRequestsAreAnsweredInOrder) {
  Served served;
  ASSERT_TRUE(served.server->ready());
  const std::string page = served.host() + served.cookie();
  test::RawClient client(served.port());
  ASSERT_TRUE(client.send("GET /session HTTP/1.1\r\n" + page + "\r\n" +
                          "GET /favicon.ico HTTP/1.1\r\n" + page + "\r\n" +
                          "POST /record HTTP/1.1\r\n" + page + "Content-Length: 2\r\n\r\n\xff\xfe" +
                          "GET /index.html HTTP/1.1\r\n" + page + "Connection: close\r\n\r\n"));
  auto answers = splitAnswers(client.receiveAll());
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_TRUE(Json::parse(answers[0].body).contains("candidates"));
  EXPECT_EQ(answers[1].status, 404);
  EXPECT_EQ(answers[1].body, "not found");
  EXPECT_EQ(answers[2].status, 400);
  EXPECT_EQ(answers[2].body, R"({"error":"unreadable request body"})");
  EXPECT_EQ(answers[3].status, 200);
  EXPECT_NE(answers[3].body.find("<title>quellmark-compare</title>"), std::string::npos);
}

TEST(HostileClients, AdmittedBodiesOverSixteenMebibytesGet413) {
  Served served;
  ASSERT_TRUE(served.server->ready());
  const std::string page = served.host() + served.cookie();
  const std::size_t too_large = 17u * 1024 * 1024;
  struct Case {
    std::string name;
    std::string head;
    std::string filler;
  };
  std::string chunk(64 * 1024, 'x');
  std::string chunked_filler = "10000\r\n" + chunk + "\r\n";
  const std::vector<Case> cases = {
      {"declared length", "POST /record HTTP/1.1\r\n" + page + "Content-Length: " + std::to_string(too_large) + "\r\n\r\n", chunk},
      {"chunked total", "POST /record HTTP/1.1\r\n" + page + "Transfer-Encoding: chunked\r\n\r\n", chunked_filler},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RawClient client(served.port());
    ASSERT_TRUE(client.send(c.head));
    client.sendUntilAnswered(c.filler, too_large + 1024 * 1024);
    auto answers = splitAnswers(client.receiveAll());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 413);
    EXPECT_NE(answers[0].head.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(answers[0].body, R"({"error":"request body larger than 16 MiB"})");
  }
  EXPECT_EQ(served.get("/session").status, 200);
}

TEST(HostileClients, OnlyARegularFileIsServedAtAProxyName) {
  Served served;
  ASSERT_TRUE(served.server->ready());
  auto document = Json::parse(served.get("/session").body);
  std::vector<fs::path> proxies;
  for (const auto& entry : fs::recursive_directory_iterator(served.dir / "cache")) {
    // The facts files beside the proxies are never served.
    if (entry.is_regular_file() && entry.path().extension() != ".json") proxies.push_back(entry.path());
  }
  ASSERT_EQ(proxies.size(), 2u);
  test::writeFile(served.dir / "elsewhere.flac", test::readFile(proxies[0]));
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> replace;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"symlink", [&](const fs::path& p) { fs::create_symlink(served.dir / "elsewhere.flac", p); }},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& proxy : proxies) {
      fs::remove_all(proxy);
      c.replace(proxy);
    }
    for (const auto& candidate : document["candidates"]) {
      auto page = served.get(candidate["audio"].get<std::string>() + "/pcm?start=0&frames=1");
      EXPECT_EQ(page.status, 500);
      EXPECT_EQ(page.body, R"({"category":"damaged","error":"Lane )" + candidate["label"].get<std::string>() +
                               R"('s playback copy is damaged: run `quellmark-compare` again to make a new one"})");
    }
    EXPECT_EQ(served.get("/session").status, 200);
  }
}

TEST(HostileClients, TransferCodingsOtherThanOneChunkedAndSecondHostsAreRefused) {
  Served served;
  ASSERT_TRUE(served.server->ready());
  const std::string page = served.host() + served.cookie();
  // What a confused server would answer as a second request.
  const std::string smuggled = "GET /session HTTP/1.1\r\n" + page + "\r\n";
  const std::string smuggled_chunk = "2c\r\n" + smuggled.substr(0, 0x2c) + "\r\n0\r\n\r\n";
  struct Case {
    std::string name;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"unknown coding", "POST /session HTTP/1.1\r\n" + page + "Transfer-Encoding: xchunked\r\n\r\n" + smuggled},
      {"chunked, then identity", "POST /session HTTP/1.1\r\n" + page + "Transfer-Encoding: chunked, identity\r\n\r\n" + smuggled},
      {"identity", "POST /session HTTP/1.1\r\n" + page + "Transfer-Encoding: identity\r\n\r\n" + smuggled},
      {"identity with a length", "POST /session HTTP/1.1\r\n" + page + "Transfer-Encoding: identity\r\nContent-Length: 0\r\n\r\n" + smuggled},
      {"gzip, then chunked", "POST /session HTTP/1.1\r\n" + page + "Transfer-Encoding: gzip, chunked\r\n\r\n" + smuggled_chunk},
      {"two codings in two fields", "POST /session HTTP/1.1\r\n" + page + "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n" + smuggled_chunk},
      {"chunked twice", "POST /session HTTP/1.1\r\n" + page + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + smuggled_chunk},
      {"chunked with a length", "POST /session HTTP/1.1\r\n" + page + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + smuggled},
      {"two hosts", "GET /session HTTP/1.1\r\n" + page + served.host() + "\r\n" + smuggled},
      {"a second host elsewhere", "GET /session HTTP/1.1\r\n" + page + "Host: localhost\r\n\r\n" + smuggled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RawClient client(served.port());
    ASSERT_TRUE(client.send(c.request));
    // One answer and the end of the connection: nothing after the head is
    // ever taken for a request.
    auto answers = splitAnswers(client.receiveAll());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 400);
    EXPECT_EQ(answers[0].body, "bad request");
    EXPECT_NE(answers[0].head.find("X-Frame-Options: DENY"), std::string::npos) << answers[0].head;
  }
  EXPECT_EQ(served.get("/session").status, 200);
}

TEST(HostileClients, AChunkedBodyIsReadWholeBeforeAnyAnswer) {
  Served served;
  ASSERT_TRUE(served.server->ready());
  const std::string page = served.host() + served.cookie();
  const std::string page_target = served.lanePage(1);
  const std::vector<std::string> routes = {"GET /session", "POST /session", "GET /", "GET " + page_target,
                                           "GET /favicon.ico", "POST /record"};
  struct Body {
    std::string name;
    std::string coding;
    std::string bytes;
    bool sound;
  };
  const std::vector<Body> bodies = {
      {"one chunk", "chunked", "5\r\nhello\r\n0\r\n\r\n", true},
      {"coding named in capitals", "CHUNKED", "3\r\nabc\r\n0\r\n\r\n", true},
      {"size not hexadecimal", "chunked", "5\r\nhello\r\nzz\r\nabc\r\n0\r\n\r\n", false},
      {"chunk longer than its size", "chunked", "5\r\nhello, world\r\n0\r\n\r\n", false},
      {"size overflowing 64 bits", "chunked", "10000000000000000\r\nx\r\n0\r\n\r\n", false},
  };
  const std::string unreadable = R"({"error":"unreadable request body"})";
  for (const auto& route : routes) {
    for (const auto& body : bodies) {
      SCOPED_TRACE(route + ", " + body.name);
      const std::string head = route + " HTTP/1.1\r\n" + page + "Transfer-Encoding: " + body.coding + "\r\n\r\n";
      test::RawClient client(served.port());
      // The head and the first line of the body: nothing may be answered yet.
      ASSERT_TRUE(client.send(head + body.bytes.substr(0, 3)));
      EXPECT_FALSE(client.answersWithin(300)) << "answered before the body was complete";
      ASSERT_TRUE(client.send(body.bytes.substr(3) + "GET /favicon.ico HTTP/1.1\r\n" + page +
                              "Connection: close\r\n\r\n"));
      auto answers = splitAnswers(client.receiveAll());
      if (!body.sound) {
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, 400);
        EXPECT_EQ(answers[0].body, unreadable);
        continue;
      }
      // A sound body is consumed whole: the next request is answered in turn.
      ASSERT_EQ(answers.size(), 2u);
      EXPECT_NE(answers[0].body, unreadable);
      EXPECT_EQ(answers[1].status, 404);
    }
  }
  EXPECT_EQ(served.get("/session").status, 200);
}

// A page's reader has 5 s plus a second per MiB, however it paces itself: a
// reader that dawdles and then takes the rest gets the whole page, one that
// takes nothing or trickles at 4 KiB/s is let go before it has the page.
TEST(HostileClients, AReaderWithinThePageDeadlineIsServedAndATrickleIsDropped) {
  // The largest page of 32 s of stereo noise is 4 MiB: more than the buffers
  // of both ends hold, so the server is still writing while the reader reads.
  Served served(noiseWav(32, 1), noiseWav(1, 2));
  ASSERT_TRUE(served.server->ready());
  const std::string page_target = served.lanePage(1048576);
  const std::string whole = served.get(page_target).body;
  ASSERT_EQ(whole.size(), 4u * 1024 * 1024);
  const std::string request = "GET " + page_target + " HTTP/1.1\r\n" + served.host() + served.cookie() +
                              "Connection: close\r\n\r\n";
  struct Case {
    std::string name;
    int slow_seconds;  // 4 KiB a second for this long, then the rest at once
    int idle_seconds;  // nothing taken for this long first
    bool served_whole;
  };
  const std::vector<Case> cases = {
      {"dawdles, then takes the rest", 4, 0, true},
      {"takes nothing", 0, 15, false},
      {"trickles at 4 KiB/s", 20, 0, false},
  };
  std::vector<std::string> received(cases.size());
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    readers.emplace_back([&, i] {
      // A small receive buffer, so that the kernel takes in little more than
      // the reader has read and the bytes move at the reader's pace.
      test::RawClient client(served.port(), 16 * 1024);
      if (!client.send(request)) return;
      std::this_thread::sleep_for(std::chrono::seconds(cases[i].idle_seconds));
      for (int second = 0; second < cases[i].slow_seconds; ++second) {
        std::string piece = client.receiveSome(4096);
        if (piece.empty()) return;
        received[i] += piece;
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      received[i] += client.receiveAll();
    });
  }
  for (auto& reader : readers) reader.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(received[i].starts_with("HTTP/1.1 200")) << received[i].substr(0, 40);
    auto answers = splitAnswers(received[i]);
    const bool whole_page = answers.size() == 1 && answers[0].body.size() == whole.size() && answers[0].body == whole;
    EXPECT_EQ(whole_page, cases[i].served_whole) << received[i].size() << " bytes received";
  }
  EXPECT_EQ(served.get("/session").status, 200);
}

// A page is only ever read: any other method is refused on its head, before
// the proxy is opened (a page whose proxy is gone gets the same answer) and
// before any body is read.
TEST(HostileClients, PagesAnswerOnlyGet) {
  Served served;
  ASSERT_TRUE(served.server->ready());
  const std::string page_target = served.lanePage(48000);
  const std::string page = served.host() + served.cookie();
  struct Case {
    std::string name;
    std::string request;
    std::string body;  // HEAD answers with the head alone
  };
  const std::string declared = "Content-Length: 16000000\r\n\r\n" + std::string(64 * 1024, 'x');
  const std::vector<Case> cases = {
      {"HEAD", "HEAD " + page_target + " HTTP/1.1\r\n" + page + "\r\n", ""},
      {"POST with a large body", "POST " + page_target + " HTTP/1.1\r\n" + page + declared, "method not allowed"},
      {"PUT", "PUT " + page_target + " HTTP/1.1\r\n" + page + "Content-Length: 0\r\n\r\n", "method not allowed"},
      {"DELETE", "DELETE " + page_target + " HTTP/1.1\r\n" + page + "\r\n", "method not allowed"},
      {"OPTIONS", "OPTIONS " + page_target + " HTTP/1.1\r\n" + page + "\r\n", "method not allowed"},
      {"POST to an unknown lane", "POST /audio/nothing/pcm?start=0&frames=1 HTTP/1.1\r\n" + page + declared,
       "method not allowed"},
  };
  auto ask = [&](const Case& c) {
    SCOPED_TRACE(c.name);
    test::RawClient client(served.port());
    ASSERT_TRUE(client.send(c.request));
    // One answer, and the connection ends: nothing after the head is read.
    std::string raw = client.receiveAll();
    ASSERT_TRUE(raw.starts_with("HTTP/1.1 405")) << raw.substr(0, 40);
    auto end = raw.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(raw.find("Allow: GET\r\n"), std::string::npos) << raw.substr(0, end);
    EXPECT_EQ(raw.substr(end + 4), c.body);
  };
  for (const auto& c : cases) ask(c);
  for (const auto& entry : fs::recursive_directory_iterator(served.dir / "cache")) {
    if (entry.is_regular_file() && entry.path().extension() != ".json") fs::remove(entry.path());
  }
  for (const auto& c : cases) ask(c);
  EXPECT_EQ(served.get("/session").status, 200);
}

// 256 clients that ask for the largest page and never read it, and 64 that
// read it at 4 KiB/s, held about 2 GiB of the server when every answer stayed
// in memory until written. Now the pages they hold are bounded, the session
// is answered all the while, and a page the size the workbench asks for is
// served (perhaps after being told to come back).
TEST(HostileClients, ReadersThatNeverReadOrTrickleKeepTheServerSmall) {
  Served served(noiseWav(24, 3), noiseWav(1, 4));
  ASSERT_TRUE(served.server->ready());
  const std::string largest = served.lanePage(1048576);
  const std::string workbench_page = served.lanePage(65536);
  const long before = served.residentKib();
  const std::string request = "GET " + largest + " HTTP/1.1\r\n" + served.host() + served.cookie() + "\r\n";
  std::vector<std::unique_ptr<test::RawClient>> never_read;
  std::vector<std::unique_ptr<test::RawClient>> trickle;
  long largest_growth = 0;
  auto measure = [&] { largest_growth = std::max(largest_growth, served.residentKib() - before); };
  for (int i = 0; i < 256; ++i) {
    never_read.push_back(std::make_unique<test::RawClient>(served.port(), 4096));
    ASSERT_TRUE(never_read.back()->send(request));
  }
  for (int i = 0; i < 64; ++i) {
    trickle.push_back(std::make_unique<test::RawClient>(served.port(), 4096));
    ASSERT_TRUE(trickle.back()->send(request));
  }
  for (int second = 0; second < 8; ++second) {
    for (auto& client : trickle) {
      if (client->answersWithin(0)) client->receiveSome(4096, 1);
    }
    measure();
    SCOPED_TRACE(second);
    EXPECT_EQ(served.get("/session").status, 200);
    // The workbench's page, with the retries its worker makes.
    test::HttpResponse served_page;
    for (int attempt = 0; attempt < 20; ++attempt) {
      served_page = served.get(workbench_page);
      if (served_page.status != 503) break;
      EXPECT_EQ(served_page.header("Retry-After"), "1");
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(served_page.status, 200);
    EXPECT_EQ(served_page.body.size(), 65536u * 2 * 2);
    measure();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EXPECT_LT(largest_growth, 200 * 1024) << "KiB grown";
}

TEST(HostileClients, IdleConnectionsGiveWayWhenDescriptorsRunShort) {
  raiseDescriptorLimit();
  Served served(test::wavSine(48000, 1.0, 440, 0.5), test::wavSine(48000, 1.0, 440, 0.25), 1024);
  ASSERT_TRUE(served.server->ready());
  const std::string page_target = served.lanePage(48000);
  const std::string expected = served.get(page_target).body;
  ASSERT_EQ(expected.size(), 48000u * 2 * 2);
  // Three times as many connections as the server may hold descriptors,
  // none of which ever sends a byte.
  std::vector<std::unique_ptr<test::RawClient>> idle;
  for (int i = 0; i < 3000; ++i) {
    idle.push_back(std::make_unique<test::RawClient>(served.port()));
    ASSERT_TRUE(idle.back()->connected()) << "connection " << i;
  }
  test::RawClient legitimate(served.port());
  ASSERT_TRUE(legitimate.connected());
  const std::string page = served.host() + served.cookie();
  // A page opens the proxy: a descriptor of its own besides the connection's.
  ASSERT_TRUE(legitimate.send("GET /session HTTP/1.1\r\n" + page + "\r\n" + "GET " + page_target +
                              " HTTP/1.1\r\n" + page + "Connection: close\r\n\r\n"));
  // Ten seconds only guard against a hang: without room made, the request
  // waits until idle connections time out.
  auto answers = splitAnswers(legitimate.receiveAll(10));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_TRUE(Json::parse(answers[0].body).contains("candidates"));
  EXPECT_EQ(answers[1].status, 200);
  EXPECT_TRUE(answers[1].body == expected);
}

}  // namespace
}  // namespace qm
