#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

#include "common/os_random.h"
#include "common/text.h"
#include "audio/audio_decoder.h"
#include "cache/facts_file.h"
#include "audio/flac_encoder.h"
#include "analysis/loudness_meter.h"
#include "audio/load_progress.h"
#include "intake/intake.h"
#include "audio/lane_input.h"
#include "common/launch_error.h"
#include "intake/lane_loader.h"
#include "intake/load_gates.h"
#include "intake/lane_name.h"
#include "cache/proxy_store.h"
#include "common/work_pool.h"
#include "analysis/alignment.h"

namespace qm {
namespace {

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

// What one decoding pass over a lane feeds, each only when wanted: its
// proxy, its loudness, its alignment downmix and the MD5 that vouches for a
// cached proxy. Everything is fed block by block, so no stage holds the
// lane's samples.
class LanePass final : public SampleSink {
 public:
  struct Wants {
    bool proxy = false;
    bool loudness = false;
    bool downmix = false;
    bool md5 = false;
  };

  LanePass(const Wants& wants, const ProxyCache& cache, const std::string& sha256, WorkPool& pool,
           LaneProgress* progress)
      : wants_(wants) {
    if (wants.proxy) proxy_.emplace(cache, sha256, pool, progress);
  }

  void begin(const DecodedAudio& format, std::uint64_t expected_samples) override {
    format_ = format;
    if (proxy_) proxy_->begin(format, expected_samples);
    if (wants_.loudness) meter_.emplace(format.channels, format.sample_rate, format.layout, format.bits);
    if (wants_.downmix) downmix_.emplace(format.channels, format.channels == 0 ? 0 : expected_samples / format.channels);
    if (wants_.md5) md5_.emplace(format.bits);
  }

  void add(std::span<const std::int32_t> samples) override {
    frames_ += format_.channels == 0 ? 0 : samples.size() / format_.channels;
    if (proxy_) proxy_->add(samples);
    if (meter_) meter_->add(samples);
    if (downmix_) downmix_->add(samples);
    if (md5_) md5_->add(samples);
  }

  // The decoded audio's facts (without loudness or proxy identity).
  LaneFacts facts() const {
    LaneFacts facts = factsOf(format_);
    facts.frames = frames_;
    return facts;
  }
  std::optional<ProxyWriter>& proxy() { return proxy_; }
  std::optional<LoudnessMeter>& meter() { return meter_; }
  std::optional<MonoDownmixer>& downmix() { return downmix_; }
  std::optional<SamplesMd5>& md5() { return md5_; }

 private:
  Wants wants_;
  DecodedAudio format_;
  std::uint64_t frames_ = 0;
  std::optional<ProxyWriter> proxy_;
  std::optional<LoudnessMeter> meter_;
  std::optional<MonoDownmixer> downmix_;
  std::optional<SamplesMd5> md5_;
};

struct PassResult {
  LaneFacts facts;
  std::expected<PlaybackProxy, ProxyWriteError> proxy = std::unexpected(ProxyWriteError{});
  std::optional<std::expected<double, std::string>> loudness;
  UninitialisedVector<std::int16_t> downmix;
  std::optional<std::string> md5;
};

// Decodes the lane's bytes once through a LanePass. The proxy is committed
// only once the bytes are known not to have changed since they were hashed:
// bytes that changed would give the digest the wrong audio, and the proxy is
// cached under that digest.
std::expected<PassResult, LaunchError> decodePass(LaneJob& job, Launch& launch, const LaneInput& input,
                                                  const std::string& sha256, const LanePass::Wants& wants) {
  const std::string path = displayPath(job.request->spec.path);
  enterPhase(job.progress, LanePhase::Decoding, input.size());
  LanePass pass(wants, launch.cache, sha256, launch.pool, job.progress);
  auto stream = input.stream();
  stream.reportTo(job.progress);
  if (auto decoded = decodeAudio(stream, pass); !decoded) return std::unexpected(LaunchError::undecodable(path, decoded.error()));
  if (auto unchanged = input.checkUnchanged(); !unchanged)
    return std::unexpected(LaunchError::unreadable(path, unchanged.error()));
  PassResult result;
  result.facts = pass.facts();
  if (pass.meter()) result.loudness = pass.meter()->finish();
  if (pass.downmix()) result.downmix = pass.downmix()->take();
  if (pass.md5()) {
    if (auto md5 = pass.md5()->finishHex()) result.md5 = std::move(*md5);
  }
  if (pass.proxy()) result.proxy = pass.proxy()->commit(result.facts.frames);
  return result;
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
  // Trusted facts vouch for the cached proxy as long as the samples' MD5 is
  // the one it carries: then this pass only checks it, and the loudness they
  // hold is taken as it is. Either is redone by a second pass in the rare
  // case that the decoded audio turns out not to be what the facts describe.
  LanePass::Wants wants;
  wants.proxy = !known;
  wants.loudness = measuring && !(known && known->loudness);
  wants.downmix = needs_samples;
  wants.md5 = known && known->proxy_kind == ProxyKind::Flac;
  auto pass = decodePass(job, launch, *input, facts.sha256, wants);
  if (!pass) return std::unexpected(pass.error());
  LaneFacts fresh = pass->facts;
  fresh.alignment = std::move(known_alignment);
  if (known && known->loudness && sameAudio(*known, fresh)) fresh.loudness = known->loudness;
  if (pass->loudness) fresh.loudness = *pass->loudness;
  job.downmix = std::move(pass->downmix);

  // A proxy already cached is kept only when its facts vouch for it (header,
  // length and MD5 as written) and it holds these very samples: its
  // STREAMINFO MD5 is compared with theirs. Without trusted facts its length
  // cannot be judged, so it is encoded afresh.
  const bool vouched = known && sameAudio(*known, fresh);
  std::expected<PlaybackProxy, ProxyWriteError> proxy = std::move(pass->proxy);
  if (!wants.proxy) {
    if (vouched && proxyHoldsSamples(known->proxy, fresh.proxy_kind, pass->md5.value_or(""))) {
      proxy = reuseProxy(launch.cache, facts.sha256, fresh.proxy_kind);
    } else {
      LanePass::Wants again;
      again.proxy = true;
      again.loudness = measuring && !fresh.loudness;
      auto second = decodePass(job, launch, *input, facts.sha256, again);
      if (!second) return std::unexpected(second.error());
      if (second->loudness) fresh.loudness = *second->loudness;
      proxy = std::move(second->proxy);
    }
  }
  gate.leave();

  if (!proxy) {
    // A cache that cannot take the proxy is no fault of the input file.
    if (proxy.error().cause == ProxyWriteError::Cause::Cache)
      return std::unexpected(LaunchError::plain("cannot write to the proxy cache " + displayPath(launch.cache.dir) +
                                                ": " + proxy.error().text));
    return std::unexpected(LaunchError::undecodable(facts.path, proxy.error().text));
  }
  if (auto route = registerRoute(job, facts, std::move(*proxy)); !route) return std::unexpected(route.error());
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

}  // namespace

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
  for (auto& job : jobs) loaded.downmixes.push_back(std::move(job.downmix));
  loaded.cached = lookup.cached();
  return loaded;
}

}  // namespace qm
