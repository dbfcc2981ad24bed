#pragma once
// How far each lane's loading has come, written by the loading threads and
// read by whoever shows it (the terminal display). Lock-free: a reader sees
// each field as one consistent value, never torn, which is all a status line
// needs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qm {

enum class LanePhase : int { Waiting, Hashing, Decoding, Encoding, Measuring, Ready };

// "waiting", "hashing", "decoding", "encoding", "measuring", "ready".
const char* phaseName(LanePhase phase);

class LaneProgress {
 public:
  using Clock = std::chrono::steady_clock;

  LaneProgress(std::string label, std::string name);

  // Enters `phase` with `total` units of work (0: unknown); work done so far
  // is reset and the phase's clock starts. The first phase also starts the
  // lane's clock.
  void enter(LanePhase phase, std::uint64_t total);
  // Adds `units` to the work done in the current phase.
  void advance(std::uint64_t units);
  // Sets the total of the current phase once it is known.
  void setTotal(std::uint64_t total);

  struct Snapshot {
    std::string label;
    std::string name;
    LanePhase phase = LanePhase::Waiting;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    double phase_seconds = 0;  // since the phase began
    double lane_seconds = 0;   // since the lane's first phase began; 0 while waiting
    unsigned phases_entered = 0;  // bit (1 << phase) for every phase entered so far

    // A lane found in the cache is never decoded, encoded or measured.
    bool passedThrough(LanePhase phase) const { return (phases_entered & (1u << static_cast<int>(phase))) != 0; }
  };
  Snapshot snapshot(Clock::time_point now) const;

 private:
  const std::string label_;
  const std::string name_;
  std::atomic<LanePhase> phase_{LanePhase::Waiting};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<Clock::rep> phase_start_{0};
  std::atomic<Clock::rep> lane_start_{0};
  std::atomic<unsigned> phases_entered_{0};  // bit (1 << phase)
};

// The lanes of one launch, in the order they are shown. Entries never move,
// so a loader may keep a pointer to its lane's entry; lanes may be added while
// another thread takes snapshots.
class LoadProgress {
 public:
  LaneProgress& addLane(std::string label, std::string name);
  std::vector<LaneProgress::Snapshot> snapshot(LaneProgress::Clock::time_point now) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<LaneProgress>> lanes_;
};

}  // namespace qm
