/*
 * Drives a real server over loopback HTTP. ServedLoop binds port 0, runs serveRequests on its own
 * thread, and stops it with stopServing and a join. Each test sends requests with httpRequest or a
 * RawClient and checks status, body and headers. Table-driven cases cover the request guard (host,
 * token, cookies, fetch metadata, origin), the routes and their content types, and the head,
 * cookie and body limits. They also cover a concluded record ending the run, a second bind, idle
 * connections and the access token, while shared helpers check the headers every response must
 * carry exactly once.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <tuple>

#include "common/json_text.h"
#include "common/os_random.h"
#include "raw_client.h"
#include "server/embedded_assets.h"
#include "server/guard.h"
#include "server/server.h"
#include "test_support.h"

namespace qm {
namespace {

using test::httpRequest;
using test::HttpResponse;
using Headers = std::vector<std::pair<std::string, std::string>>;
using test::RawClient;

// The token every ServedLoop serves with; the case tables vary its case, length and place to show
// that only an exact copy in the header admits a request.
const std::string kToken = "00112233445566778899aabbccddeeff";

// A bound server whose event loop runs on its own thread, as the run flow's
// runs on the main thread: it ends when a record is concluded or the server stops.
class ServedLoop {
 public:
  // Session and sink are moved into members before the loop thread starts, because serveRequests
  // keeps pointers to them until it returns.
  explicit ServedLoop(Session session = {}, RecordSink sink = {})
      : session_(std::move(session)), sink_(std::move(sink)) {
    // Port 0 lets the system pick a free port; boundPort then reads back the one actually bound.
    auto bound = bindLoopback(0);
    if (!bound) {
      // A failed bind leaves no server to run, so the process aborts rather than go on with an
      // empty pointer.
      ADD_FAILURE() << bound.error().message();
      std::abort();
    }
    server_ = std::move(*bound);
    port_ = boundPort(*server_);
    // outcome_ is written on the loop thread and read only after join, which orders the write
    // before the read.
    loop_ = std::thread([this] { outcome_ = serveRequests(*server_, kToken, session_, sink_); });
  }
  ~ServedLoop() {
    // stopServing posts the stop onto the loop, so it runs on the loop's own thread; once
    // outcome() has joined, joinable() is false and the join is skipped.
    stopServing(*server_);
    if (loop_.joinable()) loop_.join();
  }
  // Waits for the loop to end; the outcome of a concluded record.
  std::optional<RunOutcome> outcome() {
    // Blocks until the loop ends by itself, which happens when a record is concluded; a test that
    // concludes nothing would wait here forever.
    if (loop_.joinable()) loop_.join();
    return outcome_;
  }
  std::uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  const Session& session() const { return session_; }

  // A request from the page: right host, the token in its header.
  HttpResponse fromPage(const std::string& method, const std::string& target,
                        const std::string& body = {}) const {
    return httpRequest(port_, method, target, page(), body);
  }
  // Host names this server's own address and port, and the token header carries kToken: the pair
  // the guard admits.
  Headers page() const { return {{"Host", host()}, {std::string(kTokenHeader), kToken}}; }

 private:
  Session session_;
  RecordSink sink_;
  std::unique_ptr<LoopbackServer> server_;
  std::uint16_t port_ = 0;
  std::optional<RunOutcome> outcome_;
  std::thread loop_;
};

// What every response carries, whatever its route or status.
void expectSecurityHeaders(const HttpResponse& response) {
  // The exact values every response must carry; a route's header of the same name must be
  // replaced, not doubled, which the count below checks.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Security-Policy",
       "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; media-src 'self'; "
       "connect-src 'self'; worker-src 'self'; "
       "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Cache-Control", "no-store"},
  };
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(response.header(name), value);
    // Counts by exact name, so a header spelled in another case would not be counted.
    auto count = std::count_if(response.headers.begin(), response.headers.end(),
                               [&](const auto& header) { return header.first == name; });
    EXPECT_EQ(count, 1);
  }
}

void expectForbidden(const HttpResponse& response) {
  expectSecurityHeaders(response);
  EXPECT_EQ(response.status, 403);
  EXPECT_EQ(response.body, "forbidden");
  EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(response.header("Cache-Control"), "no-store");
  EXPECT_EQ(response.header("Set-Cookie"), std::nullopt);
}

// A Cookie field of `count` cookies with values of `bytes` bytes each, as a
// browser joins them.
std::string cookies(int count, std::size_t bytes) {
  // For example cookies(2, 3) gives "c0=xxx; c1=xxx".
  std::string joined;
  for (int i = 0; i < count; ++i) {
    if (i > 0) joined += "; ";
    joined += "c" + std::to_string(i) + "=" + std::string(bytes, 'x');
  }
  return joined;
}

// The fetch metadata a browser sends with a request.
Headers fetchedBy(const std::string& site, const std::string& mode, const std::string& destination) {
  return {{"Sec-Fetch-Site", site}, {"Sec-Fetch-Mode", mode}, {"Sec-Fetch-Dest", destination}};
}

Headers operator+(Headers first, const Headers& second) {
  // Appends in order and keeps duplicates, so the same name given twice goes out as two fields.
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(RequestGuard, AdmitsOnlyTheLoopbackHostWithTheToken) {
  ServedLoop served;
  const std::string host = served.host();
  const std::string header(kTokenHeader);
  const std::string upper = "00112233445566778899AABBCCDDEEFF";
  const std::string other_port = std::to_string(served.port() == 65535 ? 1 : served.port() + 1);
  const Headers page = served.page();
  // The cookie a page could hold under this port's name; the table shows it admits nothing.
  const std::string old_cookie = "quellmark-" + std::to_string(served.port()) + "=" + kToken;
  // A page request target for a 64-character id, used only to see whether the guard admits it.
  const std::string audio_target = "/audio/" + std::string(64, 'a') + "/pcm?start=0&frames=1";
  // Shell and Session answers are compared with the whole expected body; Forbidden and BadRequest
  // with their fixed texts.
  enum Answer { Shell, Session, Forbidden, BadRequest };
  struct Case {
    std::string name;
    std::string target;
    Headers headers;
    Answer answer;
    std::string method = "GET";
  };
  // Two Host fields, in either order or case, get 400 before the guard judges either; the token
  // must match exactly, so upper case, one digit short or long, empty, or a decoy in an earlier
  // header all fail.
  const std::vector<Case> cases = {
      {"token header", "/session", page, Session},
      {"host without port", "/session", {{"Host", "127.0.0.1"}, {header, kToken}}, Session},
      {"header names in lower case", "/session", {{"host", host}, {"x-quellmark-token", kToken}}, Session},
      {"localhost with port", "/session", {{"Host", "localhost:" + std::to_string(served.port())}, {header, kToken}}, Forbidden},
      {"localhost", "/session", {{"Host", "localhost"}, {header, kToken}}, Forbidden},
      {"other loopback spelling", "/session", {{"Host", "127.1"}, {header, kToken}}, Forbidden},
      {"no host", "/session", {{header, kToken}}, Forbidden},
      {"two hosts, loopback second", "/session", {{"Host", "localhost"}, {"Host", host}, {header, kToken}}, BadRequest},
      {"two hosts, loopback first", "/session", {{"Host", host}, {"Host", "localhost"}, {header, kToken}}, BadRequest},
      {"two loopback hosts", "/session", {{"Host", host}, {"host", host}, {header, kToken}}, BadRequest},
      {"no token", "/session", {{"Host", host}}, Forbidden},
      {"token in upper case", "/session", {{"Host", host}, {header, upper}}, Forbidden},
      {"token one short", "/session", {{"Host", host}, {header, kToken.substr(1)}}, Forbidden},
      {"token one long", "/session", {{"Host", host}, {header, kToken + "0"}}, Forbidden},
      {"empty token", "/session", {{"Host", host}, {header, ""}}, Forbidden},
      {"only the first token header counts", "/session", {{"Host", host}, {header, "x"}, {header, kToken}}, Forbidden},
      {"no token for the record", "/record", {{"Host", host}}, Forbidden, "POST"},
      {"no token for a page of audio", audio_target, {{"Host", host}}, Forbidden},
      // The address's token is the page's to read; it admits nothing the page's own files do not.
      {"token in the query alone", "/session?token=" + kToken, {{"Host", host}}, Forbidden},
      {"token in the query and the header", "/session?token=x", page, Session},
      // Any page of this host can set or evict cookies: none admits anything.
      {"the old cookie", "/session", {{"Host", host}, {"Cookie", old_cookie}}, Forbidden},
      {"a cookie named token", "/session", {{"Host", host}, {"Cookie", "token=" + kToken}}, Forbidden},
      {"a cookie carrying the header's name", "/session", {{"Host", host}, {"Cookie", header + "=" + kToken}}, Forbidden},
      // The page and its scripts hold nothing secret.
      {"the page without a token", "/", {{"Host", host}}, Shell},
      {"the page from the printed address", "/?token=" + kToken, {{"Host", host}}, Shell},
      {"the page by name", "/index.html", {{"Host", host}}, Shell},
      {"the page for another host", "/", {{"Host", "localhost"}}, Forbidden},
      {"the page posted to", "/", {{"Host", host}}, Forbidden, "POST"},
      {"the page posted to with the token", "/", page, Shell, "POST"},
      // Fetch metadata: a page on another port is the same site, not the same origin.
      {"own page's fetch", "/session", page + fetchedBy("same-origin", "cors", "empty"), Session},
      {"own page's script", "/", Headers{{"Host", host}} + fetchedBy("same-origin", "cors", "script"), Shell},
      {"typed address", "/?token=" + kToken, Headers{{"Host", host}} + fetchedBy("none", "navigate", "document"), Shell},
      {"link from another site", "/?token=" + kToken, Headers{{"Host", host}} + fetchedBy("cross-site", "navigate", "document"), Shell},
      {"link from another port", "/", Headers{{"Host", host}} + fetchedBy("same-site", "navigate", "document"), Shell},
      {"another port's <audio>", audio_target, page + fetchedBy("same-site", "no-cors", "audio"), Forbidden},
      {"another site's <audio>", audio_target, page + fetchedBy("cross-site", "no-cors", "audio"), Forbidden},
      {"another port's <img>", "/", page + fetchedBy("same-site", "no-cors", "image"), Forbidden},
      {"another port's <script>", "/assets/index-DuiCQNan.js", page + fetchedBy("same-site", "no-cors", "script"), Forbidden},
      {"another port's fetch", "/session", page + fetchedBy("same-site", "cors", "empty"), Forbidden},
      {"another port's preflight", "/session", page + fetchedBy("same-site", "cors", "empty"), Forbidden, "OPTIONS"},
      {"another site's no-cors fetch", "/?token=" + kToken, page + fetchedBy("cross-site", "no-cors", "empty"), Forbidden},
      {"another port's form POST", "/record", page + fetchedBy("same-site", "navigate", "document"), Forbidden, "POST"},
      {"another port's frame", "/?token=" + kToken, page + fetchedBy("same-site", "navigate", "iframe"), Forbidden},
      {"another port's navigation elsewhere", "/index.html", page + fetchedBy("same-site", "navigate", "document"), Forbidden},
      {"another port's navigation, slashes doubled", "//?token=" + kToken, page + fetchedBy("same-site", "navigate", "document"), Forbidden},
  };
  // Built from the same session the server holds, so a Session answer must match byte for byte.
  const std::string session_json = compactJson(sessionDocument(served.session()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = httpRequest(served.port(), c.method, c.target, c.headers);
    expectSecurityHeaders(response);
    // No response may set a cookie, whatever its status.
    EXPECT_EQ(response.header("Set-Cookie"), std::nullopt);
    if (c.answer == Forbidden) {
      expectForbidden(response);
    } else if (c.answer == BadRequest) {
      EXPECT_EQ(response.status, 400);
      EXPECT_EQ(response.body, "bad request");
    } else {
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body, c.answer == Session ? session_json : std::string(embedded::indexHtml()));
    }
  }
}

// The program reads no cookie, so no cookie a page of this host plants can
// refuse a request; every other part of the head keeps its 16 KiB limit.
TEST(RequestGuard, CookiesNeverRefuseARequest) {
  ServedLoop served;
  const Headers page = served.page();
  // 17 × 1024 = 17,408 bytes, over the 16,384-byte head limit on its own.
  const std::string field(17 * 1024, 'f');
  Headers small_fields;
  // The values alone are 200 × 80 = 16,000 bytes; names, colons and line ends take the head past
  // 16,384.
  for (int i = 0; i < 200; ++i) small_fields.emplace_back("X-Field-" + std::to_string(i), std::string(80, 'f'));
  struct Case {
    std::string name;
    std::string target;
    Headers headers;
    int status;
  };
  // The browser-sized case is 180 × 4,090 = 736,200 bytes of values, 790 of names and 358 of
  // separators: 737,348, under the 1 MiB cookie cap, so it passes. Cookies carry no token, so
  // without the header the answer is still 403.
  const std::vector<Case> cases = {
      {"a 64 KiB cookie", "/session", page + Headers{{"Cookie", "c=" + std::string(64 * 1024, 'x')}}, 200},
      {"five cookies of 4,000 bytes", "/session", page + Headers{{"Cookie", cookies(5, 4000)}}, 200},
      {"two hundred cookies of one byte", "/session", page + Headers{{"Cookie", cookies(200, 1)}}, 200},
      {"as many cookies as a browser keeps, each as large", "/session", page + Headers{{"Cookie", cookies(180, 4090)}}, 200},
      {"cookies split over several fields", "/session",
       page + Headers{{"Cookie", cookies(5, 4000)}, {"cookie", cookies(5, 4000)}}, 200},
      {"cookies on the page", "/", Headers{{"Host", served.host()}, {"Cookie", cookies(5, 4000)}}, 200},
      {"cookies without the token", "/session", Headers{{"Host", served.host()}, {"Cookie", cookies(5, 4000)}}, 403},
      {"a 17 KiB field beside small cookies", "/session", page + Headers{{"Cookie", "c=1"}, {"X-Large", field}}, 431},
      {"a 17 KiB target", "/session?" + field, page, 431},
      {"many fields of 17 KiB together", "/session", page + small_fields, 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = httpRequest(served.port(), "GET", c.target, c.headers);
    expectSecurityHeaders(response);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 431) {
      EXPECT_EQ(response.body, "request header fields too large");
    }
  }

  // A record posted under a 64 KiB cookie reaches its route.
  auto posted = httpRequest(served.port(), "POST", "/record",
                            page + Headers{{"Cookie", "c=" + std::string(64 * 1024, 'x')}}, "\xc3\x28");
  EXPECT_EQ(posted.status, 400);
  EXPECT_EQ(posted.body, R"({"error":"unreadable request body"})");

  // Only a client that is no browser sends a Cookie field that never ends: it
  // is cut off after its cap, and the server goes on serving.
  RawClient flood(served.port());
  ASSERT_TRUE(flood.connected());
  // The head stops inside a cookie value, with no line end and no blank line after it.
  ASSERT_TRUE(flood.send("GET /session HTTP/1.1\r\nHost: " + served.host() + "\r\n" + std::string(kTokenHeader) +
                         ": " + kToken + "\r\nCookie: c="));
  // The flood gives up at 64 MiB; having sent less shows the server answered and stopped reading
  // first.
  const std::size_t limit = 64u * 1024 * 1024;
  EXPECT_LT(flood.sendUntilAnswered(std::string(64 * 1024, 'x'), limit), limit) << "the server kept reading the cookie";
  EXPECT_TRUE(flood.receiveAll().starts_with("HTTP/1.1 431"));
  // A fresh connection is still served after the flood was cut off.
  EXPECT_EQ(served.fromPage("GET", "/session").status, 200);
}

TEST(RequestGuard, RefusesRecordPostsFromAnotherOrigin) {
  ServedLoop served;
  const std::string port = std::to_string(served.port());
  // Wraps at the top of the range: port() + 1 is computed as int, and 65535 + 1 would be no port.
  const std::string other_port = std::to_string(served.port() == 65535 ? 1 : served.port() + 1);
  const Headers page = served.page();
  // A body the record route turns down, so a post that passes the origin check is answered 400 and
  // never concludes the record or ends the loop.
  const std::string unreadable = "\xff\xfe";
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::optional<std::string> origin;
    int status;
  };
  // 403 means the origin check refused the post; 400 means it reached the route; the session route
  // answers 200 whatever the Origin.
  const std::vector<Case> cases = {
      {"another port", "POST", "/record", "http://127.0.0.1:" + other_port, 403},
      {"localhost", "POST", "/record", "http://localhost:" + port, 403},
      {"opaque origin", "POST", "/record", "null", 403},
      {"several slashes and a query", "POST", "//record?x=1", "http://127.0.0.1:" + other_port, 403},
      {"own origin", "POST", "/record", "http://127.0.0.1:" + port, 400},
      {"no origin", "POST", "/record", std::nullopt, 400},
      {"other routes are not concerned", "POST", "/session", "http://127.0.0.1:" + other_port, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headers headers = page;
    // A nullopt origin sends no Origin field at all.
    if (c.origin) headers.emplace_back("Origin", *c.origin);
    auto response = httpRequest(served.port(), c.method, c.target, headers, unreadable);
    if (c.status == 403) {
      expectForbidden(response);
    } else {
      EXPECT_EQ(response.status, c.status);
    }
  }
}

// Browsers leave a default port out of Origin, so a page on port 80 sends
// "http://127.0.0.1"; on any other port that spelling is not ours.
TEST(RequestGuard, OriginOfTheRecordPostOnPortEighty) {
  struct Case {
    std::uint16_t port;
    std::string origin;
    bool cross_origin;
  };
  // On port 80 the origin matches with or without ":80"; on 8080 only the spelled-out port
  // matches, and another host never does.
  const std::vector<Case> cases = {
      {80, "http://127.0.0.1", false},
      {80, "http://127.0.0.1:80", false},
      {80, "http://127.0.0.1:8080", true},
      {80, "http://localhost", true},
      {8080, "http://127.0.0.1", true},
      {8080, "http://127.0.0.1:8080", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + " " + c.origin);
    // Judged directly on a Request with crossOriginRecord, so no server needs to bind port 80.
    Request request{"POST", "/record", {{"Host", "127.0.0.1"}, {"Origin", c.origin}}, {}};
    EXPECT_EQ(crossOriginRecord(request, c.port), c.cross_origin);
  }
}

TEST(Routes, AnswerByRoutePath) {
  test::TempDir dir;
  const std::string wav = test::wavSine(44100, 0.05, 440, 0.5);
  const std::string flac = "fLaC and then some bytes";
  test::writeFile(dir / "lane.wav", wav);
  test::writeFile(dir / "lane.flac", flac);
  Session session;
  session.audio_routes["wav-id"] = PlaybackProxy{dir / "lane.wav", ProxyKind::Wav, {}, nullptr};
  session.audio_routes["flac-id"] = PlaybackProxy{dir / "lane.flac", ProxyKind::Flac, {}, nullptr};
  // Lane A's copy has gone; at lane B's name is a FIFO, which must not block
  // the page thread.
  session.audio_routes["gone-id"] = PlaybackProxy{dir / "removed.flac", ProxyKind::Flac, {}, nullptr};
  // The FIFO must exist, or the damaged-lane case below would test a missing file instead.
  ASSERT_EQ(mkfifo((dir / "fifo.flac").c_str(), 0600), 0);
  session.audio_routes["fifo-id"] = PlaybackProxy{dir / "fifo.flac", ProxyKind::Flac, {}, nullptr};
  // Each tuple holds a pointer, so the assignments reach the session's own lane facts.
  for (auto [facts, label, id] : {std::tuple{&session.lane_a, "A", "gone-id"}, std::tuple{&session.lane_b, "B", "fifo-id"}}) {
    facts->label = label;
    facts->audio_id = id;
    facts->frames = 48000;
    facts->sample_rate = 48000;
    facts->channels = 2;
  }
  // The session is moved into the loop; the cases read it back through served.session().
  ServedLoop served(std::move(session));

  const std::string session_json = compactJson(sessionDocument(served.session()));
  const std::string page(embedded::indexHtml());
  const std::string script(embedded::indexScript());
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string content_type;
    std::string body;
  };
  // The table expects doubled leading slashes and a backslash separator to reach the same route,
  // but a changed letter case to miss with 404.
  const std::vector<Case> cases = {
      {"GET", "/", 200, "text/html", page},
      {"GET", "/index.html", 200, "text/html", page},
      {"GET", "//index.html", 200, "text/html", page},
      {"GET", "/Index.html", 404, "text/plain; charset=UTF-8", "not found"},
      {"GET", "/assets/index-DuiCQNan.js", 200, "text/javascript", script},
      {"GET", "/assets\\index-DuiCQNan.js", 200, "text/javascript", script},
      {"GET", "/favicon.ico", 404, "text/plain; charset=UTF-8", "not found"},
      {"GET", "/session", 200, "application/json", session_json},
      {"GET", "///session?x=1", 200, "application/json", session_json},
      {"POST", "/session", 200, "application/json", session_json},
      {"GET", "/record", 404, "text/plain; charset=UTF-8", "not found"},
      {"POST", "/record", 400, "application/json", R"({"error":"unreadable request body"})"},
      // Lanes are served by the page only: there is no whole-proxy route.
      {"GET", "/audio/wav-id", 404, "text/plain; charset=UTF-8", "not found"},
      {"GET", "//audio/flac-id", 404, "text/plain; charset=UTF-8", "not found"},
      {"GET", "/audio/gone-id", 404, "text/plain; charset=UTF-8", "not found"},
      {"GET", "/audio/", 404, "text/plain; charset=UTF-8", "not found"},
      {"GET", "/audio/unknown-id/pcm?start=0&frames=1", 404, "text/plain; charset=UTF-8", "not found"},
      {"GET", "/audio/wav-id/pcm?start=0&frames=1", 404, "text/plain; charset=UTF-8", "not found"},
      {"GET", "/audio/gone-id/pcm?start=0&frames=1", 404, "application/json",
       R"({"category":"missing","error":"Lane A's playback copy is gone: run `quellmark-compare` again"})"},
      {"GET", "/audio/fifo-id/pcm?start=0&frames=1", 500, "application/json",
       R"({"category":"damaged","error":"Lane B's playback copy is damaged: run `quellmark-compare` again to make a new one"})"},
      // Pages are only read, whatever the lane and whether its copy is there.
      {"POST", "/audio/gone-id/pcm?start=0&frames=1", 405, "text/plain; charset=UTF-8", "method not allowed"},
      {"PUT", "/audio/wav-id/pcm?start=0&frames=1", 405, "text/plain; charset=UTF-8", "method not allowed"},
      {"DELETE", "/audio/unknown-id/pcm", 405, "text/plain; charset=UTF-8", "method not allowed"},
      {"POST", "/audio/wav-id", 405, "text/plain; charset=UTF-8", "method not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // POSTs carry a body the record route refuses, so no case concludes the record and ends the
    // loop mid-table.
    auto response = served.fromPage(c.method, c.target, c.method == "POST" ? "\xc3\x28" : "");
    expectSecurityHeaders(response);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("Content-Type"), c.content_type);
    EXPECT_EQ(response.header("Cache-Control"), "no-store");
    EXPECT_EQ(response.header("Set-Cookie"), std::nullopt);
    EXPECT_TRUE(response.body == c.body) << "body of " << response.body.size() << " bytes";
    // Only a 405 names the allowed method, GET; every other answer carries no Allow field.
    EXPECT_EQ(response.header("Allow"), c.status == 405 ? std::optional<std::string>("GET") : std::nullopt);
  }
}

TEST(Routes, AbxFiguresAreTheRecordsOwn) {
  ServedLoop served(Session{});
  // A sequential design of at most 32 trials; the figures checked below are what the server
  // computes for it.
  const std::string design = R"({"kind":"sequential","max_trials":32,"alpha":0.05,"p1":0.7})";
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string expected;  // the compact "decision" and "p", or the error
  };
  // Nine trials whose answer matches x reach the upper boundary, whose ninth entry is 9;
  // 0.001953125 equals 0.5 to the ninth power.
  const Case cases[] = {
      {"before the first trial", R"({"design":)" + design + R"(,"trials":[]})", 200,
       R"({"decision":"exploratory","p":null})"},
      {"on the upper boundary", R"({"design":)" + design + R"(,"trials":[)" +
                                    [] {
                                      std::string trials;
                                      for (int i = 0; i < 9; ++i) trials += (i ? "," : "") + std::string(R"({"x":"A","answer":"A","ms":1})");
                                      return trials;
                                    }() + "]}",
       200, R"({"decision":"significant","p":0.001953125})"},
      {"no design", R"({"trials":[]})", 400,
       R"({"error":"not an ABX run of this program: it needs trials and a design"})"},
      {"not JSON", "{", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = served.fromPage("POST", "/abx", c.body);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    // Errors are JSON too, so every body must parse.
    const Json answer = Json::parse(response.body);
    if (c.status == 200) {
      EXPECT_EQ(compactJson(Json{{"decision", answer["decision"]}, {"p", answer["p"]}}), c.expected);
      EXPECT_EQ(answer["boundaries"]["upper"][8], 9);
      EXPECT_EQ(answer["mean_trials"].size(), 4u);
      EXPECT_NEAR(answer["mean_trials"][0]["trials"].get<double>(), 15.846, 5e-4);
      EXPECT_NEAR(answer["power"][1]["power"].get<double>(), 0.66323, 5e-6);
    } else if (!c.expected.empty()) {
      EXPECT_EQ(response.body, c.expected);
    } else {
      // Only the prefix of the parse error is fixed; the rest of its wording is not checked.
      EXPECT_TRUE(answer["error"].get<std::string>().starts_with("not valid JSON: ")) << response.body;
    }
  }
}

TEST(Routes, AConcludedRecordIsAnsweredAndEndsServing) {
  test::TempDir dir;
  Session session;
  // Both lanes get full facts for the record; the hash is 64 repeated letters and also serves as
  // the audio id.
  for (auto [facts, label] : {std::pair{&session.lane_a, "A"}, std::pair{&session.lane_b, "B"}}) {
    facts->label = label;
    facts->name = std::string(label) + ".wav";
    facts->path = (dir / facts->name).string();
    facts->sha256 = std::string(64, label[0] == 'A' ? 'a' : 'b');
    facts->audio_id = facts->sha256;
    facts->size = 1024;
    facts->frames = 48000;
    facts->sample_rate = 48000;
    facts->channels = 2;
  }
  auto sink = createRecordSink({RecordDestination::Kind::Directory, dir.path(), std::nullopt},
                               std::chrono::system_clock::now());
  ASSERT_TRUE(sink.has_value()) << sink.error();
  ServedLoop served(std::move(session), std::move(*sink));

  // A refused record leaves the run going: the next post is still served on the same loop.
  auto refused = served.fromPage("POST", "/record", "{not json");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.header("Content-Type"), "application/json");
  EXPECT_EQ(refused.header("Cache-Control"), "no-store");
  EXPECT_TRUE(Json::parse(refused.body).contains("error")) << refused.body;

  auto accepted = served.fromPage("POST", "/record", R"({"result": {"preference": "A", "confidence": 4}})");
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.header("Content-Type"), "application/json");
  EXPECT_EQ(accepted.header("Cache-Control"), "no-store");
  // Parsed without exceptions, so a body that is not JSON fails the assertion below instead of
  // throwing.
  auto answer = Json::parse(accepted.body, nullptr, false);
  ASSERT_TRUE(answer.is_object() && answer.contains("path")) << accepted.body;
  const std::string path = answer["path"];
  EXPECT_EQ(accepted.body, compactJson(Json{{"path", path}}));
  // The answered path already names a file when the answer arrives.
  EXPECT_TRUE(std::filesystem::exists(path));

  // The accepted record made the server stop after its answer was written, so this join returns.
  auto outcome = served.outcome();
  ASSERT_TRUE(outcome.has_value());
  RunOutcome expected = runOutcomeFor(Conclusion{path, {}, std::nullopt});
  EXPECT_EQ(outcome->status, expected.status);
  EXPECT_EQ(outcome->lines, expected.lines);
}

TEST(LoopbackServer, ASecondBindOnTheSamePortFails) {
  ServedLoop served;
  // The first server still holds the port; with SO_REUSEADDR alone the second bind fails with the
  // system's own error text.
  auto second = bindLoopback(served.port());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(),
            "cannot bind 127.0.0.1:" + std::to_string(served.port()) + ": Address already in use");
}

TEST(LoopbackServer, RefusesBodiesOverSixteenMebibytes) {
  ServedLoop served;
  // A declared length over 16 MiB is refused from the head alone, and the 413 closes the
  // connection; the next request shows the server still serves.
  auto refused = served.fromPage("POST", "/record", std::string(17 * 1024 * 1024, 'x'));
  EXPECT_EQ(refused.status, 413);
  expectSecurityHeaders(refused);
  EXPECT_EQ(refused.header("Content-Type"), "application/json");
  EXPECT_EQ(refused.header("Cache-Control"), "no-store");
  EXPECT_EQ(refused.body, R"({"error":"request body larger than 16 MiB"})");
  EXPECT_EQ(served.fromPage("GET", "/session").status, 200);
}

TEST(LoopbackServer, IdleConnectionsDoNotStarveARequest) {
  ServedLoop served;
  std::vector<int> idle;
  // Twenty sockets connect and send nothing; each only holds a pending read under the head
  // deadline, so the single loop thread stays free.
  for (int i = 0; i < 20; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(served.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    idle.push_back(fd);
  }
  EXPECT_EQ(served.fromPage("GET", "/session").status, 200);
  // Closing them ends their connections' pending reads.
  for (int fd : idle) close(fd);
}

TEST(AccessToken, IsSixteenRandomBytesInLowercaseHex) {
  auto first = newAccessToken();
  auto second = newAccessToken();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->size(), 32u);
  // Lowercase hex only: 16 bytes make 32 digits.
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*first, *second);

  // A missing device makes token creation fail; the device is restored before any assertion, so a
  // failure here cannot leave later tests without randomness.
  setRandomDeviceForTesting("/nonexistent/urandom");
  auto failed = newAccessToken();
  setRandomDeviceForTesting("/dev/urandom");
  ASSERT_FALSE(failed.has_value());
  // The message is the system's text for the missing file.
  EXPECT_EQ(failed.error().message(), "No such file or directory");
}

}  // namespace
}  // namespace qm
