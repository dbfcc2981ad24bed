/*
 * Builds the kept request head one byte at a time, marking each line as the request line,
 * undecided, kept or dropped; dropped Cookie bytes are counted but not stored. feed stops at the
 * byte that ends the head or breaks a limit, and then keeps that state; take does the per-byte
 * work, and startLine resets the per-line state.
 */
#include "server/head_filter.h"

#include "common/text.h"

namespace qm {

namespace {

constexpr std::string_view kCookie = "Cookie";

bool endsTheHead(std::string_view line) { return line == "\n" || line == "\r\n"; }

}  // namespace

HeadFilter::HeadFilter(std::size_t head_limit, std::size_t cookie_limit)
    : head_limit_(head_limit), cookie_limit_(cookie_limit) {}

HeadFilter::Step HeadFilter::feed(std::string_view bytes) {
  if (state_ != State::NeedMore) return {state_, 0};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    state_ = take(bytes[i]);
    // Taken includes the byte that ended the head, so anything after it stays for the body or the
    // next request.
    if (state_ != State::NeedMore) return {state_, i + 1};
  }
  return {State::NeedMore, bytes.size()};
}

void HeadFilter::startLine(bool dropped) {
  line_start_ = head_.size();
  line_ = Line::Undecided;
  after_cookie_ = dropped;
}

HeadFilter::State HeadFilter::take(char c) {
  if (line_ == Line::Undecided && head_.size() == line_start_ && (c == ' ' || c == '\t') && after_cookie_) {
    // A folded line goes with the field before it.
    line_ = Line::Dropped;
  }
  if (line_ == Line::Dropped) {
    if (++cookie_bytes_ > cookie_limit_) return State::TooLarge;
    if (c == '\n') startLine(true);
    return State::NeedMore;
  }

  head_.push_back(c);
  std::string_view line = std::string_view(head_).substr(line_start_);
  switch (line_) {
    case Line::RequestLine:
      if (c == '\n') {
        // Empty lines before the request line are the parser's to judge.
        if (endsTheHead(line)) line_start_ = head_.size();
        else startLine(false);
      }
      break;
    case Line::Undecided:
      if (c == '\n') {
        // The limit is inclusive: a head of exactly head_limit bytes is Done.
        if (endsTheHead(line)) return head_.size() > head_limit_ ? State::TooLarge : State::Done;
        startLine(false);
        break;
      }
      // The colon ends the name, so the name before it is compared. The name and colon count as
      // cookie bytes and are erased from the head, and the rest of the line counts byte by byte as
      // Dropped.
      if (c == ':' && equalsIgnoringAsciiCase(line.substr(0, line.size() - 1), kCookie)) {
        cookie_bytes_ += line.size();
        head_.resize(line_start_);
        line_ = Line::Dropped;
        return cookie_bytes_ > cookie_limit_ ? State::TooLarge : State::NeedMore;
      }
      if (c == ':' || line.size() > kCookie.size()) line_ = Line::Kept;
      // The few bytes of a name not yet known are not counted: they may be a cookie's.
      if (line_ == Line::Undecided) return head_.size() - line.size() > head_limit_ ? State::TooLarge : State::NeedMore;
      break;
    case Line::Kept:
      if (c == '\n') startLine(false);
      break;
    case Line::Dropped:
      break;
  }
  return head_.size() > head_limit_ ? State::TooLarge : State::NeedMore;
}

}  // namespace qm
