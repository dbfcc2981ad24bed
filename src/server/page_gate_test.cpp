#include "server/page_gate.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qm {
namespace {

using namespace std::chrono_literals;

// A gate on a loop of its own, and what it did to each page asked of it.
struct Gated {
  explicit Gated(PageGate::Limits limits) : gate(io, limits) {}
  PageGate::Id ask(const std::string& name, std::uint64_t bytes) {
    return gate.ask(bytes, [this, name] { started.push_back(name); }, [this, name] { refused.push_back(name); });
  }
  // A reader that has taken `taken` bytes; letting it go releases its page,
  // as its connection's cancelled write does.
  PageGate::Writer reader(PageGate::Id id, std::uint64_t taken, const std::string& name) {
    return PageGate::Writer{[taken] { return taken; },
                            [this, id, name] {
                              dropped.push_back(name);
                              boost::asio::post(io, [this, id] { gate.release(id); });
                            }};
  }
  // Runs the loop for a while: long enough for every wait to run out.
  void runFor(std::chrono::milliseconds time) {
    io.restart();
    io.run_for(time);
  }
  boost::asio::io_context io;
  PageGate gate;
  std::vector<std::string> started;
  std::vector<std::string> refused;
  std::vector<std::string> dropped;
};

constexpr PageGate::Limits kLimits{
    .decoding = 2, .held_bytes = 100, .wait = 100ms, .grace = 20ms, .pace = 1000};

TEST(PageGate, StartsWhatFitsAndThenTheSmallestWaitingFirst) {
  Gated gated(kLimits);
  auto first = gated.ask("60 bytes", 60);
  auto second = gated.ask("30 bytes", 30);
  gated.ask("50 bytes", 50);
  gated.ask("10 bytes", 10);
  EXPECT_EQ(gated.started, (std::vector<std::string>{"60 bytes", "30 bytes"}));
  // A free slot, and room for the smallest only.
  gated.gate.decoded(first, 60, gated.reader(first, 60, "60 bytes"));
  EXPECT_EQ(gated.started, (std::vector<std::string>{"60 bytes", "30 bytes", "10 bytes"}));
  EXPECT_EQ(gated.gate.heldBytes(), 100u);
  // A page decoded smaller than it could have been gives back the difference.
  gated.gate.decoded(second, 20, gated.reader(second, 20, "30 bytes"));
  EXPECT_EQ(gated.gate.heldBytes(), 90u);
  gated.gate.release(first);
  EXPECT_EQ(gated.started, (std::vector<std::string>{"60 bytes", "30 bytes", "10 bytes", "50 bytes"}));
  EXPECT_EQ(gated.gate.heldBytes(), 80u);
  EXPECT_TRUE(gated.refused.empty());
}

TEST(PageGate, TurnsAwayWhatFindsNoRoomInTimeAndForgetsWhatIsGivenUp) {
  Gated gated(kLimits);
  auto whole = gated.ask("the whole budget", 1000);  // as large as the budget, no more
  EXPECT_EQ(gated.gate.heldBytes(), 100u);
  // Its reader keeps pace: nothing is dropped for the pages that wait.
  gated.gate.decoded(whole, 100, gated.reader(whole, 1'000'000, "the whole budget"));
  gated.ask("waits", 10);
  auto given_up = gated.ask("given up", 10);
  gated.gate.release(given_up);
  gated.runFor(400ms);
  EXPECT_EQ(gated.started, (std::vector<std::string>{"the whole budget"}));
  EXPECT_EQ(gated.refused, (std::vector<std::string>{"waits"}));
  EXPECT_TRUE(gated.dropped.empty());
  gated.gate.release(whole);
  EXPECT_EQ(gated.gate.heldBytes(), 0u);
}

TEST(PageGate, DropsAReaderBehindThePaceOnlyWhilePagesWait) {
  Gated gated(kLimits);
  auto stalled = gated.ask("stalled", 80);
  gated.gate.decoded(stalled, 80, gated.reader(stalled, 0, "stalled"));
  // Well past its grace, but nothing needs its room.
  std::this_thread::sleep_for(100ms);
  gated.runFor(100ms);
  EXPECT_TRUE(gated.dropped.empty()) << "dropped with nothing waiting";
  gated.ask("waits for room", 50);
  gated.runFor(100ms);
  EXPECT_EQ(gated.dropped, (std::vector<std::string>{"stalled"}));
  EXPECT_EQ(gated.started, (std::vector<std::string>{"stalled", "waits for room"}));
  EXPECT_TRUE(gated.refused.empty());
}

TEST(PageGate, ClosingForgetsEveryPageAndCallsNothing) {
  Gated gated(kLimits);
  gated.ask("decoding", 100);
  gated.ask("waiting", 10);
  gated.gate.close();
  gated.runFor(300ms);
  EXPECT_EQ(gated.started, (std::vector<std::string>{"decoding"}));
  EXPECT_TRUE(gated.refused.empty());
  EXPECT_EQ(gated.gate.heldBytes(), 0u);
}

}  // namespace
}  // namespace qm
