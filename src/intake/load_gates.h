#pragma once
// What the lanes of one launch, each loading on a thread of its own, agree
// on: which lane may decode, which lane does the work for a content given
// twice, every lane's digest, and which pairs the cache already holds.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cache/facts_file.h"
#include "cache/pair_estimates.h"
#include "cache/proxy_cache.h"
#include "intake/lane_loader.h"

namespace qm {

// Lanes decoded at once: two lanes feeding the shared encoder pool keep
// every processor busy; a third would only add its downmix and runs in
// flight to the peak.
constexpr std::size_t kLanesInMemory = 2;

// Admits lanes to decoding in lane order, at most kLanesInMemory at a time,
// so that lane A is never kept waiting by a lane after it.
class DecodeGate {
 public:
  explicit DecodeGate(std::size_t lanes) : states_(lanes, State::Undecided) {}

  void enter(std::size_t lane) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return holders_ < kLanesInMemory && earlierSettled(lane); });
    states_[lane] = State::Inside;
    ++holders_;
  }

  // The lane's samples are gone, or it never needed any.
  void leave(std::size_t lane) {
    {
      std::lock_guard lock(mutex_);
      if (states_[lane] == State::Inside) --holders_;
      states_[lane] = State::Settled;
    }
    changed_.notify_all();
  }

 private:
  enum class State { Undecided, Inside, Settled };
  bool earlierSettled(std::size_t lane) const {
    for (std::size_t i = 0; i < lane; ++i)
      if (states_[i] == State::Undecided) return false;
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<State> states_;
  std::size_t holders_ = 0;
};

// Leaves the gate however the lane ends.
class GatePass {
 public:
  GatePass(DecodeGate& gate, std::size_t lane) : gate_(gate), lane_(lane) {}
  ~GatePass() { leave(); }
  void enter() {
    gate_.enter(lane_);
    left_ = false;
  }
  void leave() {
    if (!left_) gate_.leave(lane_);
    left_ = true;
  }

 private:
  DecodeGate& gate_;
  std::size_t lane_;
  bool left_ = false;
};

// One lane per content does the work: a second lane with the same digest
// (the same file given twice) waits for the first and then finds its proxy and
// facts in the cache, instead of writing the same temporary at the same time.
class DigestClaims {
 public:
  // True when `lane` is the first with `sha256`; otherwise waits until the
  // lane that was first has finished, and returns false.
  bool claim(const std::string& sha256, std::size_t lane) {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = owners_.try_emplace(sha256, lane);
    if (inserted) return true;
    const std::size_t owner = it->second;
    finished_changed_.wait(lock, [&] { return finished_.contains(owner); });
    return false;
  }
  void finish(std::size_t lane) {
    {
      std::lock_guard lock(mutex_);
      finished_.insert(lane);
    }
    finished_changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_changed_;
  std::map<std::string, std::size_t> owners_;
  std::set<std::size_t> finished_;
};

// Every lane's digest once it is hashed. A lane whose facts are cached still
// needs its samples for a pair whose alignment is not, and which pairs are
// cached is known only once every lane has its digest.
class DigestBoard {
 public:
  explicit DigestBoard(std::size_t lanes) : digests_(lanes), posted_(lanes, false) {}

  // The first post for a lane counts; nullopt: the lane ended without a digest.
  void post(std::size_t lane, std::optional<std::string> digest) {
    {
      std::lock_guard lock(mutex_);
      if (posted_[lane]) return;
      posted_[lane] = true;
      digests_[lane] = std::move(digest);
      ++count_;
    }
    changed_.notify_all();
  }

  // For lanes that cannot all run at once: they would wait for each other.
  void stopWaiting() {
    {
      std::lock_guard lock(mutex_);
      waiting_ = false;
    }
    changed_.notify_all();
  }

  // Waits until every lane has posted (or waiting is off); the digests known.
  std::vector<std::optional<std::string>> digests() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ == digests_.size() || !waiting_; });
    return digests_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<std::string>> digests_;
  std::vector<bool> posted_;
  std::size_t count_ = 0;
  bool waiting_ = true;
};

// Which pairs the cache already holds, looked up once, when every digest is known.
class PairLookup {
 public:
  PairLookup(const ProxyCache& cache, const std::vector<AlignmentPair>& pairs, DigestBoard& board)
      : cache_(cache), pairs_(pairs), board_(board) {}

  const std::vector<std::optional<CachedAlignment>>& cached() {
    std::call_once(once_, [&] {
      const auto digests = board_.digests();
      std::map<std::string, LaneFacts> holders;
      for (const auto& digest : digests) {
        if (!digest || holders.contains(*digest)) continue;
        if (auto facts = readFactsFile(cache_, *digest)) holders.emplace(*digest, std::move(*facts));
      }
      std::vector<std::optional<CachedAlignment>> found(pairs_.size());
      for (std::size_t i = 0; i < pairs_.size(); ++i) {
        const auto& lane = digests[pairs_[i].lane];
        const auto& reference = digests[pairs_[i].reference];
        if (lane && reference) found[i] = cachedPair(holders, *lane, *reference);
      }
      cached_ = std::move(found);
    });
    return cached_;
  }

  // Whether every pair that `lane` is part of is cached.
  bool allCachedFor(std::size_t lane) {
    const auto& found = cached();
    for (std::size_t i = 0; i < pairs_.size(); ++i)
      if ((pairs_[i].lane == lane || pairs_[i].reference == lane) && !found[i]) return false;
    return true;
  }

  bool inAnyPair(std::size_t lane) const {
    return std::any_of(pairs_.begin(), pairs_.end(),
                       [&](const AlignmentPair& pair) { return pair.lane == lane || pair.reference == lane; });
  }

 private:
  const ProxyCache& cache_;
  const std::vector<AlignmentPair>& pairs_;
  DigestBoard& board_;
  std::once_flag once_;
  std::vector<std::optional<CachedAlignment>> cached_;
};

}  // namespace qm
