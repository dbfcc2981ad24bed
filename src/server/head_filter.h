#pragma once
// A request head as it arrives, with its Cookie fields left out. The program
// reads no cookie, yet any page of this host (another port included) can make
// a browser send its cookies with every request here (RFC 6265 scopes them by
// host, not port): five of 4,000 bytes fill a 16 KiB head. Cookie bytes are
// therefore dropped as they arrive and counted against a cap of their own;
// every other byte of the head still counts against the head limit.
#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

class HeadFilter {
 public:
  enum class State { NeedMore, Done, TooLarge };
  struct Step {
    State state;
    // Bytes of the input taken: all of them while more is needed; up to the
    // end of the head when it is done (the rest is the body or the next request).
    std::size_t taken;
  };

  // `head_limit` bounds the kept head, request line and final empty line
  // included; `cookie_limit` the Cookie fields together, names and line ends
  // included.
  HeadFilter(std::size_t head_limit, std::size_t cookie_limit);

  // Takes the next bytes off the wire. After Done or TooLarge it takes nothing more.
  Step feed(std::string_view bytes);

  // The head read so far, without its Cookie fields.
  std::string takeHead() { return std::move(head_); }

 private:
  // Whether the field on the current line is a Cookie field: not known until
  // its name has ended or grown longer than "Cookie".
  enum class Line { RequestLine, Undecided, Kept, Dropped };

  State take(char c);
  void startLine(bool dropped);

  std::size_t head_limit_;
  std::size_t cookie_limit_;
  std::size_t cookie_bytes_ = 0;
  std::string head_;
  std::size_t line_start_ = 0;
  Line line_ = Line::RequestLine;
  // The previous field was a Cookie field, so a folded line continues it.
  bool after_cookie_ = false;
  State state_ = State::NeedMore;
};

}  // namespace qm
