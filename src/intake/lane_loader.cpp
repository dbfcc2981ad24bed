#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "common/os_random.h"
#include "common/text.h"
#include "intake/audio_decoder.h"
#include "intake/facts_file.h"
#include "intake/flac_encoder.h"
#include "intake/intake.h"
#include "intake/lane_input.h"
#include "intake/lane_loader.h"
#include "intake/lane_name.h"
#include "intake/proxy_store.h"
#include "intake/work_pool.h"
#include "session/alignment.h"
#include "session/session.h"

namespace qm {
namespace {

// Lanes that hold decoded samples at once: one being encoded while the next
// is read and decoded keeps every processor busy; a third would only add its
// samples to the peak.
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

// The cached estimate of `lane` against `reference`, if any. One entry serves
// both readings of a pair: it is kept with the content whose digest sorts
// first, and read the other way round its lag changes sign.
std::optional<CachedAlignment> cachedAlignment(const std::map<std::string, LaneFacts>& holders,
                                               const std::string& lane, const std::string& reference) {
  const bool forward = lane <= reference;
  auto holder = holders.find(forward ? lane : reference);
  if (holder == holders.end()) return std::nullopt;
  auto entry = holder->second.alignment.find(forward ? reference : lane);
  if (entry == holder->second.alignment.end()) return std::nullopt;
  CachedAlignment cached = entry->second;
  if (!forward) cached.lag_samples = -cached.lag_samples;
  return cached;
}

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
        if (lane && reference) found[i] = cachedAlignment(holders, *lane, *reference);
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

// Waits for a pool task that refers to this frame, however the frame ends.
class TaskGuard {
 public:
  TaskGuard(WorkPool& pool) : pool_(pool) {}
  ~TaskGuard() { wait(); }
  void start(std::function<void()> work) { task_ = pool_.submit(std::move(work)); }
  void wait() {
    if (task_) pool_.wait(task_);
    task_.reset();
  }

 private:
  WorkPool& pool_;
  WorkPool::TaskHandle task_;
};

struct LaneJob {
  std::size_t index = 0;
  const LaneRequest* request = nullptr;
  LaneProgress* progress = nullptr;
  std::expected<LoadedLane, LaunchError> result = std::unexpected(LaunchError::plain("not loaded"));
  // The route, once the proxy exists and the lane has its identifier.
  std::optional<PlaybackProxy> proxy;
  std::string audio_id;
  // 16-bit mono downmix for the alignment estimates, made while the decoded
  // samples exist; freed as soon as the estimates are made.
  UninitialisedVector<std::int16_t> downmix;
};

struct Launch {
  const ProxyCache& cache;
  LoudnessMatching loudness;
  WorkPool& pool;
  DecodeGate& gate;
  DigestClaims& digests;
  DigestBoard& board;
  PairLookup& pairs;
  // The lowest lane index that has failed: later lanes stop early, since
  // only the first failure in lane order is reported.
  std::atomic<std::size_t> first_failure;
};

void enterPhase(LaneProgress* progress, LanePhase phase, std::uint64_t total) {
  if (progress) progress->enter(phase, total);
}

std::expected<LoadedLane, LaunchError> cancelled() { return std::unexpected(LaunchError::plain("cancelled")); }

void fillFacts(CandidateFacts& facts, const LaneFacts& known) {
  facts.frames = known.frames;
  facts.sample_rate = known.sample_rate;
  facts.channels = known.channels;
}

// Gives the lane its identifier and so its route.
std::expected<void, LaunchError> registerRoute(LaneJob& job, CandidateFacts& facts, PlaybackProxy proxy) {
  if (job.request->blind == Blindness::Blind) {
    auto id = randomHexId();
    if (!id) return std::unexpected(LaunchError::randomness(id.error()));
    facts.audio_id = std::move(*id);
  } else {
    facts.audio_id = facts.sha256;
  }
  job.audio_id = facts.audio_id;
  job.proxy = std::move(proxy);
  return {};
}

std::expected<LoadedLane, LaunchError> loadSteps(LaneJob& job, Launch& launch) {
  const LaneRequest& request = *job.request;
  const LaneSpec& spec = request.spec;
  GatePass gate(launch.gate, job.index);
  LoadedLane lane;
  CandidateFacts& facts = lane.facts;
  facts.label = request.label;
  facts.path = displayPath(spec.path);
  facts.asset = spec.asset;
  facts.project = spec.project;
  facts.name = laneName(spec.path);

  // Opened once: the digest, the decoded audio and so the proxy all come from
  // these bytes, whatever happens to the path meanwhile.
  auto input = LaneInput::open(spec.path);
  if (!input) return std::unexpected(LaunchError::unreadable(facts.path, input.error()));
  enterPhase(job.progress, LanePhase::Hashing, input->size());
  auto digest = input->digest(job.progress);
  if (!digest) return std::unexpected(LaunchError::unreadable(facts.path, digest.error()));
  facts.size = digest->size;
  facts.sha256 = std::move(digest->sha256);

  // Before any fact is used: a file that does not match its manifest entry
  // is never decoded, and its cached facts are never consulted.
  if (spec.expected_sha256 && *spec.expected_sha256 != facts.sha256) {
    return std::unexpected(LaunchError::hashMismatch(spec.asset.value_or(facts.path), facts.path,
                                                     *spec.expected_sha256, facts.sha256));
  }
  launch.board.post(job.index, facts.sha256);
  if (launch.first_failure.load() < job.index) return cancelled();
  // Waiting for another lane must not hold up the lanes after this one.
  gate.leave();
  (void)launch.digests.claim(facts.sha256, job.index);

  const bool measuring = launch.loudness == LoudnessMatching::On;
  // Facts are trusted only beside the very proxy they were written with (its
  // header, length and MD5); the pair estimates they hold depend on the
  // content alone and are kept anyway.
  std::optional<LaneFacts> known;
  std::map<std::string, CachedAlignment> known_alignment;
  if (auto cached = readFactsFile(launch.cache, facts.sha256)) {
    known_alignment = cached->alignment;
    if (proxyAgrees(launch.cache, facts.sha256, *cached)) known = std::move(*cached);
  }

  // A lane decoded anyway makes its downmix in passing; a cached one is
  // decoded for it only when some pair it is part of is not cached.
  bool needs_samples = launch.pairs.inAnyPair(job.index);
  const bool warm = known && (!measuring || known->loudness);
  if (warm && needs_samples) needs_samples = !launch.pairs.allCachedFor(job.index);

  if (warm && !needs_samples) {
    // Warm: the digest was all the work.
    if (auto route = registerRoute(job, facts, reuseProxy(launch.cache, facts.sha256, known->proxy_kind)); !route)
      return std::unexpected(route.error());
    fillFacts(facts, *known);
    if (measuring) {
      if (!known->loudness->has_value())
        return std::unexpected(LaunchError::unmeasurable(facts.path, known->loudness->error()));
      lane.measured_lufs = **known->loudness;
    }
    enterPhase(job.progress, LanePhase::Ready, 0);
    return lane;
  }

  gate.enter();
  if (launch.first_failure.load() < job.index) return cancelled();
  enterPhase(job.progress, LanePhase::Decoding, digest->size);
  auto stream = input->stream();
  stream.reportTo(job.progress);
  auto audio = decodeAudio(stream);
  if (!audio) return std::unexpected(LaunchError::undecodable(facts.path, audio.error()));
  // Bytes that changed after they were hashed would give the digest the
  // wrong audio, and the proxy is cached under that digest.
  if (auto unchanged = input->checkUnchanged(); !unchanged)
    return std::unexpected(LaunchError::unreadable(facts.path, unchanged.error()));
  LaneFacts fresh = factsOf(*audio);
  fresh.alignment = std::move(known_alignment);
  const std::uint64_t frames = fresh.frames;
  if (known && known->loudness && sameAudio(*known, fresh)) fresh.loudness = known->loudness;

  // The loudness is measured beside the encode, by whichever worker is free.
  std::optional<std::expected<double, std::string>> lufs;
  std::atomic<bool> meter_out_of_memory{false};
  std::atomic<bool> metered{false};
  TaskGuard meter(launch.pool);
  if (measuring && !fresh.loudness) {
    meter.start([&] {
      try {
        lufs = measureIntegratedLoudness(*audio);
      } catch (const std::bad_alloc&) {
        meter_out_of_memory = true;
      }
      metered = true;
    });
  }

  // The alignment estimate's downmix too, while the samples exist.
  TaskGuard downmix(launch.pool);
  if (needs_samples) downmix.start([&] {
    try {
      job.downmix = monoDownmix(*audio);
    } catch (const std::bad_alloc&) {
      meter_out_of_memory = true;
    }
  });

  // A proxy already cached is kept only when its facts vouch for it (header,
  // length and MD5 as written) and it holds these very samples: its
  // STREAMINFO MD5 is compared with theirs. Without trusted facts its length
  // cannot be judged, so it is encoded afresh.
  const bool vouched = known && sameAudio(*known, fresh);
  std::expected<std::string, std::string> samples_md5;
  TaskGuard md5(launch.pool);
  if (vouched && fresh.proxy_kind == ProxyKind::Flac) md5.start([&] {
    try {
      samples_md5 = samplesMd5Hex(*audio);
    } catch (const std::bad_alloc&) {
      meter_out_of_memory = true;
    }
  });
  md5.wait();
  std::expected<PlaybackProxy, ProxyWriteError> proxy;
  if (vouched && samples_md5 && proxyHoldsSamples(known->proxy, fresh.proxy_kind, *samples_md5)) {
    proxy = reuseProxy(launch.cache, facts.sha256, fresh.proxy_kind);
  } else {
    enterPhase(job.progress, LanePhase::Encoding, frames);
    proxy = writeProxy(launch.cache, facts.sha256, *audio, launch.pool, job.progress);
  }
  if (measuring && !fresh.loudness && !metered) enterPhase(job.progress, LanePhase::Measuring, 0);
  meter.wait();
  downmix.wait();
  // The samples are no longer needed: they go before the next lane decodes.
  audio = std::unexpected(std::string());
  gate.leave();

  if (!proxy) {
    // A cache that cannot take the proxy is no fault of the input file.
    if (proxy.error().cause == ProxyWriteError::Cause::Cache)
      return std::unexpected(LaunchError::plain("cannot write to the proxy cache " + displayPath(launch.cache.dir) +
                                                ": " + proxy.error().text));
    return std::unexpected(LaunchError::undecodable(facts.path, proxy.error().text));
  }
  if (auto route = registerRoute(job, facts, std::move(*proxy)); !route) return std::unexpected(route.error());
  if (meter_out_of_memory) return std::unexpected(LaunchError::undecodable(facts.path, notEnoughMemory(frames)));
  if (lufs) fresh.loudness = *lufs;
  // Best effort: without the facts (or when the proxy went meanwhile) the
  // next launch decodes again.
  if (auto identity = inspectProxy(launch.cache, facts.sha256, fresh)) {
    fresh.proxy = std::move(*identity);
    if (!known || *known != fresh) (void)writeFactsFile(launch.cache, facts.sha256, fresh);
  }

  fillFacts(facts, fresh);
  if (measuring) {
    if (!fresh.loudness->has_value())
      return std::unexpected(LaunchError::unmeasurable(facts.path, fresh.loudness->error()));
    lane.measured_lufs = **fresh.loudness;
  }
  enterPhase(job.progress, LanePhase::Ready, 0);
  return lane;
}

void loadJob(LaneJob& job, Launch& launch) {
  struct Finished {
    LaneJob& job;
    Launch& launch;
    ~Finished() {
      launch.board.post(job.index, std::nullopt);
      launch.digests.finish(job.index);
    }
  } finished{job, launch};
  // The readers and the encoder report their own allocation failures with
  // the frames they had; whatever else runs out of memory ends the lane the
  // same way, never the process.
  try {
    job.result = loadSteps(job, launch);
  } catch (const std::bad_alloc&) {
    job.result = std::unexpected(LaunchError::undecodable(displayPath(job.request->spec.path), notEnoughMemory(0)));
  } catch (const std::exception& error) {
    // Nothing may leave a lane's thread; a library's exception is this lane's failure.
    job.result = std::unexpected(LaunchError::undecodable(displayPath(job.request->spec.path), error.what()));
  }
  if (!job.result) {
    std::size_t seen = launch.first_failure.load();
    while (job.index < seen && !launch.first_failure.compare_exchange_weak(seen, job.index)) {
    }
  }
}

AlignmentEstimate fromCache(const CachedAlignment& cached, const CandidateFacts& lane, const CandidateFacts& reference) {
  AlignmentEstimate estimate;
  estimate.lane = lane.label;
  estimate.reference = reference.label;
  estimate.unclear = cached.unclear;
  // As the estimator leaves it: no rate when the rates differ.
  if (cached.unclear != AlignmentUnclear::RatesDiffer) estimate.sample_rate = lane.sample_rate;
  estimate.lag_samples = cached.lag_samples;
  estimate.polarity = cached.polarity;
  estimate.correlation = cached.correlation;
  return estimate;
}

CachedAlignment toCache(const AlignmentEstimate& estimate) {
  return {estimate.unclear, estimate.lag_samples, estimate.polarity, estimate.correlation};
}

// Adds new pair estimates to the facts of the contents that keep them. Best
// effort, like the facts themselves: without them the next launch decodes.
void keepEstimates(const ProxyCache& cache, std::map<std::string, std::map<std::string, CachedAlignment>> additions) {
  for (auto& [holder, entries] : additions) {
    auto facts = readFactsFile(cache, holder);
    if (!facts) continue;
    const auto before = facts->alignment;
    for (const auto& [other, entry] : entries) facts->alignment.insert_or_assign(other, entry);
    // Full: older entries make way for this launch's.
    for (auto it = facts->alignment.begin(); facts->alignment.size() > kMaxCachedAlignments;) {
      if (entries.contains(it->first))
        ++it;
      else
        it = facts->alignment.erase(it);
    }
    if (facts->alignment != before) (void)writeFactsFile(cache, holder, *facts);
  }
}

// Each pair's estimate, from the cache where it has one, else from the two
// lanes' downmixes; new estimates are then kept in the cache. The downmixes
// are freed here.
std::vector<AlignmentEstimate> estimatePairs(std::vector<LaneJob>& jobs, const std::vector<LoadedLane>& lanes,
                                             const std::vector<AlignmentPair>& pairs, PairLookup& lookup,
                                             const ProxyCache& cache) {
  const auto& cached = lookup.cached();
  std::vector<AlignmentEstimate> estimates(pairs.size());
  std::vector<std::pair<AlignmentLane, AlignmentLane>> fresh_pairs;
  std::vector<std::size_t> fresh_index;
  const auto alignmentLane = [&](std::size_t i) {
    const CandidateFacts& facts = lanes[i].facts;
    return AlignmentLane{facts.label, facts.sample_rate, jobs[i].downmix, facts.sha256};
  };
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (cached[i]) {
      estimates[i] = fromCache(*cached[i], lanes[pairs[i].lane].facts, lanes[pairs[i].reference].facts);
    } else {
      fresh_pairs.emplace_back(alignmentLane(pairs[i].lane), alignmentLane(pairs[i].reference));
      fresh_index.push_back(i);
    }
  }
  const auto fresh = estimateAlignments(fresh_pairs);
  fresh_pairs.clear();
  for (auto& job : jobs) UninitialisedVector<std::int16_t>().swap(job.downmix);

  std::map<std::string, std::map<std::string, CachedAlignment>> additions;
  for (std::size_t k = 0; k < fresh.size(); ++k) {
    const std::size_t i = fresh_index[k];
    estimates[i] = fresh[k];
    const std::string& lane = lanes[pairs[i].lane].facts.sha256;
    const std::string& reference = lanes[pairs[i].reference].facts.sha256;
    CachedAlignment entry = toCache(fresh[k]);
    if (lane <= reference) {
      additions[lane][reference] = entry;
    } else {
      entry.lag_samples = -entry.lag_samples;
      additions[reference][lane] = entry;
    }
  }
  keepEstimates(cache, std::move(additions));
  return estimates;
}

}  // namespace

double CandidateFacts::durationMs() const {
  return sample_rate == 0 ? 0.0 : static_cast<double>(frames) * 1000.0 / sample_rate;
}

std::expected<LoadedLanes, LaunchError> loadLanes(const std::vector<LaneRequest>& requests,
                                                  const std::vector<AlignmentPair>& pairs, const ProxyCache& cache,
                                                  AudioRoutes& routes, LoudnessMatching loudness,
                                                  LoadProgress* progress) {
  WorkPool pool(WorkPool::defaultThreads());
  DecodeGate gate(requests.size());
  DigestClaims digests;
  DigestBoard board(requests.size());
  PairLookup lookup(cache, pairs, board);
  Launch launch{cache, loudness, pool, gate, digests, board, lookup, requests.size()};
  std::vector<LaneJob> jobs(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    jobs[i].index = i;
    jobs[i].request = &requests[i];
    if (progress) jobs[i].progress = &progress->addLane(requests[i].label, laneName(requests[i].spec.path));
  }
  // One thread per lane after the first, which loads on this thread; lanes
  // whose thread cannot be had load here too, after it.
  std::vector<std::thread> threads;
  std::size_t started = 1;
  try {
    for (; started < jobs.size(); ++started)
      threads.emplace_back([&launch, &job = jobs[started]] { loadJob(job, launch); });
  } catch (const std::system_error&) {
  }
  if (started < jobs.size()) board.stopWaiting();
  if (!jobs.empty()) loadJob(jobs[0], launch);
  for (std::size_t i = started; i < jobs.size(); ++i) loadJob(jobs[i], launch);
  for (auto& thread : threads) thread.join();

  for (auto& job : jobs)
    if (job.proxy) routes.insert_or_assign(job.audio_id, *job.proxy);
  LoadedLanes loaded;
  for (auto& job : jobs) {
    if (!job.result) return std::unexpected(job.result.error());
    loaded.lanes.push_back(std::move(*job.result));
  }
  try {
    loaded.alignment = estimatePairs(jobs, loaded.lanes, pairs, lookup, cache);
  } catch (const std::bad_alloc&) {
    return std::unexpected(LaunchError::undecodable(loaded.lanes.front().facts.path, notEnoughMemory(0)));
  }
  return loaded;
}

std::expected<LoadedLane, LaunchError> loadLane(const std::string& label, const LaneSpec& lane_spec,
                                                const ProxyCache& cache, AudioRoutes& routes,
                                                LoudnessMatching loudness, Blindness blind) {
  auto loaded = loadLanes({LaneRequest{label, lane_spec, blind}}, {}, cache, routes, loudness, nullptr);
  if (!loaded) return std::unexpected(loaded.error());
  return std::move(loaded->lanes.front());
}

}  // namespace qm
