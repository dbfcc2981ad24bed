/*
 * Checks that HeadFilter drops Cookie fields from a request head while keeping every other byte,
 * counts cookie bytes and head bytes against separate caps, and stops exactly at the end of the
 * head. feedInPieces drives one filter the way socket reads would and sums the bytes each feed
 * took, so each case can be checked for its final state, the kept head and the untaken remainder.
 * Every case runs whole, byte by byte and in 7-byte pieces, so results must not depend on where
 * reads split the input.
 */
#include "server/head_filter.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm {
namespace {

using State = HeadFilter::State;

struct Fed {
  State state;
  std::size_t taken;
  std::string head;
};

// Feeds `input` in pieces of `piece` bytes, as reads off a socket would bring it.
Fed feedInPieces(const std::string& input, std::size_t piece, std::size_t head_limit, std::size_t cookie_limit) {
  HeadFilter filter(head_limit, cookie_limit);
  std::size_t taken = 0;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    auto step = filter.feed(std::string_view(input).substr(at, piece));
    taken += step.taken;
    // On Done or TooLarge the loop ends at once; the summed taken then stops after the head's
    // final line feed, which the body check relies on.
    if (step.state != State::NeedMore) return {step.state, taken, filter.takeHead()};
  }
  return {State::NeedMore, taken, filter.takeHead()};
}

TEST(HeadFilter, LeavesOutCookieFieldsAndCountsThemApart) {
  const std::string request = "GET / HTTP/1.1\r\n";
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string end = "\r\n";
  const std::string body = "body bytes";
  const std::string big_cookie = "Cookie: " + std::string(64 * 1024, 'c') + "\r\n";
  struct Case {
    std::string name;
    std::string input;
    State state;
    std::string head;  // when done
    // These defaults are large enough that only the cases naming their own limits can reach them.
    std::size_t head_limit = 16 * 1024;
    std::size_t cookie_limit = 1024 * 1024;
  };
  // Worked caps: "Cookie: " is 8 bytes and the line end 2, so 90 c's make 100 cookie bytes, equal
  // to the cap of 100 and Done, while 91 make 101 and TooLarge; two fields of 50 and 70 bytes
  // together also exceed it. The request line is 16 bytes, so "X: " (3), 41 x's and two line ends
  // (4) make 64, exactly the limit, and 42 x's make 65. A dropped cookie beside such a field
  // leaves the kept head at 64.
  const std::vector<Case> cases = {
      {"no cookie", request + host + end + body, State::Done, request + host + end},
      {"a cookie between fields", request + host + "Cookie: a=b; c=d\r\nAccept: */*\r\n" + end + body, State::Done,
       request + host + "Accept: */*\r\n" + end},
      {"names in any case", request + "cookie: a=b\r\n" + host + "COOKIE:x\r\n" + end, State::Done, request + host + end},
      {"several cookie fields", request + "Cookie: a\r\n" + "Cookie: b\r\n" + host + end, State::Done, request + host + end},
      {"a cookie last", request + host + "Cookie: a=b\r\n" + end + body, State::Done, request + host + end},
      {"names that only begin or end with Cookie",
       request + "Cookies: a\r\nX-Cookie: b\r\nCookie2: c\r\nSet-Cookie: d\r\n" + end, State::Done,
       request + "Cookies: a\r\nX-Cookie: b\r\nCookie2: c\r\nSet-Cookie: d\r\n" + end},
      {"a space before the colon is not a cookie field", request + "Cookie : a\r\n" + end, State::Done,
       request + "Cookie : a\r\n" + end},
      {"a folded line goes with its cookie", request + "Cookie: a\r\n  b\r\n\tc\r\n" + host + end, State::Done,
       request + host + end},
      {"a folded line goes with any other field", request + host + " more\r\n" + end, State::Done,
       request + host + " more\r\n" + end},
      {"the request line is never a cookie field", "Cookie: / HTTP/1.1\r\n" + host + end, State::Done,
       "Cookie: / HTTP/1.1\r\n" + host + end},
      {"empty lines before the request line stay", "\r\n\r\n" + request + host + end, State::Done,
       "\r\n\r\n" + request + host + end},
      {"bare line feeds", "GET / HTTP/1.1\nHost: x\nCookie: y\n\n", State::Done, "GET / HTTP/1.1\nHost: x\n\n"},
      {"an unfinished head", request + host + "Cookie: a", State::NeedMore, request + host},
      {"a 64 KiB cookie", request + host + big_cookie + end, State::Done, request + host + end},
      {"cookies at their cap", request + "Cookie: " + std::string(100 - 10, 'c') + "\r\n" + end, State::Done,
       request + end, 1024, 100},
      {"cookies over their cap", request + "Cookie: " + std::string(100 - 9, 'c') + "\r\n" + end, State::TooLarge,
       "", 1024, 100},
      {"cookies over their cap in two fields", request + "Cookie: " + std::string(40, 'c') + "\r\nCookie: " +
       std::string(60, 'c') + "\r\n" + end, State::TooLarge, "", 1024, 100},
      {"a never-ending cookie", request + "Cookie: " + std::string(2000, 'c'), State::TooLarge, "", 1024, 1000},
      {"a head at its limit", request + "X: " + std::string(64 - 16 - 3 - 4, 'x') + "\r\n" + end, State::Done,
       request + "X: " + std::string(64 - 16 - 3 - 4, 'x') + "\r\n" + end, 64},
      {"a head over its limit", request + "X: " + std::string(64 - 16 - 3 - 3, 'x') + "\r\n" + end, State::TooLarge,
       "", 64},
      {"a head at its limit beside a cookie", request + "Cookie: a\r\nX: " + std::string(64 - 16 - 3 - 4, 'x') + "\r\n" + end,
       State::Done, request + "X: " + std::string(64 - 16 - 3 - 4, 'x') + "\r\n" + end, 64},
      {"a long request line", "GET /" + std::string(100, 'a') + " HTTP/1.1\r\n" + end, State::TooLarge, "", 64},
      {"a long field name", request + std::string(100, 'N') + ": x\r\n" + end, State::TooLarge, "", 64},
  };
  for (const auto& c : cases) {
    // The pieces are the whole input, single bytes, and 7-byte pieces that split names, colons and
    // line ends at varying places.
    for (std::size_t piece : {c.input.size(), std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(c.name + ", in pieces of " + std::to_string(piece));
      Fed fed = feedInPieces(c.input, piece, c.head_limit, c.cookie_limit);
      EXPECT_EQ(fed.state, c.state);
      if (c.state == State::Done) {
        EXPECT_EQ(fed.head, c.head);
        // Whatever follows the head is left for the body or the next request.
        EXPECT_EQ(c.input.substr(fed.taken), c.input.ends_with(body) ? body : "");
      }
      if (c.state == State::NeedMore) {
        // An unfinished head still has its cookie bytes left out, and every input byte is taken.
        EXPECT_EQ(fed.head, c.head);
        EXPECT_EQ(fed.taken, c.input.size());
      }
    }
  }
}

TEST(HeadFilter, TakesNothingOnceDone) {
  HeadFilter filter(1024, 1024);
  auto first = filter.feed("GET / HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n");
  EXPECT_EQ(first.state, State::Done);
  // The first head is the 16-byte request line plus the 2-byte empty line; the second request
  // stays unread.
  EXPECT_EQ(first.taken, 18u);
  auto again = filter.feed("more");
  // Once Done, feed returns the same state and takes nothing, so further bytes must go elsewhere.
  EXPECT_EQ(again.state, State::Done);
  EXPECT_EQ(again.taken, 0u);
  EXPECT_EQ(filter.takeHead(), "GET / HTTP/1.1\r\n\r\n");
}

}  // namespace
}  // namespace qm
