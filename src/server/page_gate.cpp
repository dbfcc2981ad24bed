#include "server/page_gate.h"

#include <algorithm>
#include <utility>

namespace qm {

namespace {

// 64 MiB of bodies decoding or being written holds two of the largest pages,
// or over a hundred of the stereo pages the workbench asks for. A page that
// finds no room waits half a second, then is told to come back. While pages
// wait, a reader that after a quarter second has taken less than 8 MiB a
// second (a twentieth of what a browser takes on loopback) gives way.
constexpr PageGate::Limits kLimits{
    .decoding = 1,
    .held_bytes = 64ULL * 1024 * 1024,
    .wait = std::chrono::milliseconds(500),
    .grace = std::chrono::milliseconds(250),
    .pace = 8ULL * 1024 * 1024,
};
// Whatever the pressure, a reader has 5 s plus a second per MiB to take its
// page: a 4 KiB/s trickle can no longer hold a page for half an hour.
constexpr auto kWriteFloor = std::chrono::seconds(5);
constexpr std::uint64_t kWriteBytesPerSecond = 1024 * 1024;

}  // namespace

PageGate::Limits pageLimits(std::size_t decoding) {
  PageGate::Limits limits = kLimits;
  limits.decoding = decoding;
  return limits;
}

std::chrono::seconds pageWriteDeadline(std::uint64_t bytes) {
  return kWriteFloor + std::chrono::seconds(bytes / kWriteBytesPerSecond);
}

PageGate::PageGate(boost::asio::io_context& io, Limits limits) : limits_(limits), timer_(io) {}

PageGate::Id PageGate::ask(std::uint64_t bytes, std::function<void()> start, std::function<void()> refuse) {
  const Id id = next_++;
  waiting_.push_back(Waiting{id, std::min(bytes, limits_.held_bytes), Clock::now(), std::move(start), std::move(refuse)});
  pump();
  armTimer();
  return id;
}

void PageGate::decoded(Id id, std::uint64_t bytes, Writer writer) {
  auto found = admitted_.find(id);
  if (found == admitted_.end() || !found->second.decoding) return;
  Admitted& page = found->second;
  page.decoding = false;
  --decoding_;
  // The reservation was the most the page could take; the body may be smaller.
  held_ = held_ - page.bytes + bytes;
  page.bytes = bytes;
  page.ready = Clock::now();
  page.writer = std::move(writer);
  pump();
}

void PageGate::release(Id id) {
  if (auto found = admitted_.find(id); found != admitted_.end()) {
    if (found->second.decoding) --decoding_;
    held_ -= found->second.bytes;
    admitted_.erase(found);
    return pump();
  }
  waiting_.remove_if([id](const Waiting& page) { return page.id == id; });
}

void PageGate::close() {
  timer_.cancel();
  // Emptied before the pages' callbacks go: a connection they held may end
  // now and release its page here.
  auto waiting = std::move(waiting_);
  auto admitted = std::move(admitted_);
  waiting_.clear();
  admitted_.clear();
  decoding_ = 0;
  held_ = 0;
}

void PageGate::pump() {
  while (!waiting_.empty()) {
    // The smallest first: a seek's page goes ahead of a flood of the largest.
    auto next = std::min_element(waiting_.begin(), waiting_.end(),
                                 [](const Waiting& x, const Waiting& y) { return x.bytes < y.bytes; });
    if (decoding_ >= limits_.decoding) return;
    if (held_ + next->bytes > limits_.held_bytes) return makeRoom();
    Waiting page = std::move(*next);
    waiting_.erase(next);
    ++decoding_;
    held_ += page.bytes;
    admitted_.emplace(page.id, Admitted{page.bytes});
    page.start();
  }
}

void PageGate::makeRoom() {
  const auto now = Clock::now();
  for (auto& [id, page] : admitted_) {
    if (page.decoding || page.dropped || now - page.ready <= limits_.grace) continue;
    const auto seconds = std::chrono::duration<double>(now - page.ready - limits_.grace).count();
    if (static_cast<double>(page.writer.taken()) >= seconds * static_cast<double>(limits_.pace)) continue;
    page.dropped = true;
    // The connection closes; its release comes from the write it cancels.
    page.writer.drop();
  }
}

void PageGate::armTimer() {
  if (armed_ || waiting_.empty()) return;
  armed_ = true;
  // The oldest waits longest; every page waits equally long. Checking a few
  // times within the wait also gives the readers behind the pace their turn
  // to be dropped while pages wait.
  const auto step = std::max(limits_.wait / 4, std::chrono::milliseconds(10));
  timer_.expires_after(step);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    armed_ = false;
    if (!ec) expire();
  });
}

void PageGate::expire() {
  const auto deadline = Clock::now() - limits_.wait;
  std::list<Waiting> late;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    auto here = it++;
    if (here->since <= deadline) late.splice(late.end(), waiting_, here);
  }
  pump();
  armTimer();
  for (auto& page : late) page.refuse();
}

}  // namespace qm
