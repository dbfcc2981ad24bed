/*
 * Records each lane's loading progress in atomics written by the loader thread and read by
 * snapshot() from another. enter() starts a phase, advance() and setTotal() update it, and
 * snapshot() copies every field and turns the stored clock ticks into elapsed seconds.
 * LoadProgress holds each lane behind a unique_ptr under a mutex, so references it hands out stay
 * valid while the list grows and others are snapshotted.
 */
#include "audio/load_progress.h"

namespace qm {

const char* phaseName(LanePhase phase) {
  switch (phase) {
    case LanePhase::Waiting: return "waiting";
    case LanePhase::Hashing: return "hashing";
    case LanePhase::Decoding: return "decoding";
    case LanePhase::Encoding: return "encoding";
    case LanePhase::Measuring: return "measuring";
    case LanePhase::Ready: return "ready";
  }
  // Reached only by a value outside the enumerators, which gets an empty name.
  return "";
}

LaneProgress::LaneProgress(std::string label, std::string name) : label_(std::move(label)), name_(std::move(name)) {}

void LaneProgress::enter(LanePhase phase, std::uint64_t total) {
  // Times are kept as raw steady_clock ticks so they fit in an atomic; 0 means not yet started.
  const Clock::rep now = Clock::now().time_since_epoch().count();
  Clock::rep unset = 0;
  // The exchange succeeds only while lane_start_ is still 0, so only the first enter() sets the
  // lane's start.
  lane_start_.compare_exchange_strong(unset, now, std::memory_order_relaxed);
  done_.store(0, std::memory_order_relaxed);
  total_.store(total, std::memory_order_relaxed);
  phase_start_.store(now, std::memory_order_relaxed);
  // One bit per phase: entering Hashing (value 1) sets bit 0x2.
  phases_entered_.fetch_or(1u << static_cast<int>(phase), std::memory_order_relaxed);
  // The phase is stored last with release ordering, so a reader that acquires the new phase also
  // sees the reset counters and the new start time.
  phase_.store(phase, std::memory_order_release);
}

void LaneProgress::advance(std::uint64_t units) { done_.fetch_add(units, std::memory_order_relaxed); }

void LaneProgress::setTotal(std::uint64_t total) { total_.store(total, std::memory_order_relaxed); }

LaneProgress::Snapshot LaneProgress::snapshot(Clock::time_point now) const {
  Snapshot shot;
  shot.label = label_;
  shot.name = name_;
  shot.phase = phase_.load(std::memory_order_acquire);
  shot.done = done_.load(std::memory_order_relaxed);
  shot.total = total_.load(std::memory_order_relaxed);
  const auto seconds_since = [&](Clock::rep start) {
    // A start of 0 means the clock never started, so the elapsed time shown is 0.
    if (start == 0) return 0.0;
    return std::chrono::duration<double>(now - Clock::time_point(Clock::duration(start))).count();
  };
  shot.phases_entered = phases_entered_.load(std::memory_order_relaxed);
  shot.phase_seconds = seconds_since(phase_start_.load(std::memory_order_relaxed));
  shot.lane_seconds = seconds_since(lane_start_.load(std::memory_order_relaxed));
  return shot;
}

LaneProgress& LoadProgress::addLane(std::string label, std::string name) {
  std::lock_guard lock(mutex_);
  // The unique_ptr keeps each LaneProgress at a fixed address when the vector reallocates, so the
  // returned reference stays valid as long as the LoadProgress.
  lanes_.push_back(std::make_unique<LaneProgress>(std::move(label), std::move(name)));
  return *lanes_.back();
}

std::vector<LaneProgress::Snapshot> LoadProgress::snapshot(LaneProgress::Clock::time_point now) const {
  // The mutex guards only the list of lanes; each lane's fields are read without it, in the order
  // the lanes were added.
  std::lock_guard lock(mutex_);
  std::vector<LaneProgress::Snapshot> shots;
  shots.reserve(lanes_.size());
  for (const auto& lane : lanes_) shots.push_back(lane->snapshot(now));
  return shots;
}

}  // namespace qm
