#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

#include "common/os_random.h"
#include "common/text.h"
#include "audio/audio_decoder.h"
#include "cache/facts_file.h"
#include "audio/load_progress.h"
#include "intake/intake.h"
#include "audio/lane_input.h"
#include "common/launch_error.h"
#include "intake/lane_loader.h"
#include "intake/load_gates.h"
#include "intake/lane_name.h"
#include "intake/lane_pass.h"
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

// The lane as its request names it; the rest of its facts come as it loads.
LoadedLane describeLane(const LaneRequest& request) {
  const LaneSpec& spec = request.spec;
  LoadedLane lane;
  CandidateFacts& facts = lane.facts;
  facts.label = request.label;
  facts.path = displayPath(spec.path);
  facts.asset = spec.asset;
  facts.project = spec.project;
  facts.name = laneName(spec.path);
  return lane;
}

// Opened once: the digest, the decoded audio and so the proxy all come from
// these bytes, whatever happens to the path meanwhile. The digest is checked
// before any fact is used: a file that does not match its manifest entry is
// never decoded, and its cached facts are never consulted.
std::expected<LaneInput, LaunchError> openAndHash(LaneJob& job, CandidateFacts& facts) {
  const LaneSpec& spec = job.request->spec;
  auto input = LaneInput::open(spec.path);
  if (!input) return std::unexpected(LaunchError::unreadable(facts.path, input.error()));
  enterPhase(job.progress, LanePhase::Hashing, input->size());
  auto digest = input->digest(job.progress);
  if (!digest) return std::unexpected(LaunchError::unreadable(facts.path, digest.error()));
  facts.size = digest->size;
  facts.sha256 = std::move(digest->sha256);
  if (spec.expected_sha256 && *spec.expected_sha256 != facts.sha256) {
    return std::unexpected(LaunchError::hashMismatch(spec.asset.value_or(facts.path), facts.path,
                                                     *spec.expected_sha256, facts.sha256));
  }
  return std::move(*input);
}

// What the cache holds for a content. Facts are trusted only beside the very
// proxy they were written with (its header, length and MD5, or a WAV proxy's
// block checksums); the pair estimates they hold depend on the content alone
// and are kept anyway.
struct CachedFacts {
  std::optional<LaneFacts> known;
  std::optional<PlaybackProxy> proxy;  // present exactly with `known`
  std::map<std::string, CachedAlignment> alignment;
};

CachedFacts readCachedFacts(const ProxyCache& cache, const std::string& sha256) {
  CachedFacts result;
  if (auto cached = readFactsFile(cache, sha256)) {
    result.alignment = cached->alignment;
    result.proxy = trustedProxy(cache, sha256, *cached);
    if (result.proxy) result.known = std::move(*cached);
  }
  return result;
}

// The decoded lane's facts and its proxy, made or reused.
struct DecodedLane {
  LaneFacts facts;
  std::expected<PlaybackProxy, ProxyWriteError> proxy = std::unexpected(ProxyWriteError{});
};

// Decodes the lane for what it lacks; the pair estimates cached for its
// content are moved from `cached` into its fresh facts.
// Trusted facts vouch for the cached proxy as long as the samples' MD5 is
// the one it carries: then this pass only checks it, and the loudness they
// hold is taken as it is. Either is redone by a second pass in the rare case
// that the decoded audio turns out not to be what the facts describe.
std::expected<DecodedLane, LaunchError> decodeLane(LaneJob& job, Launch& launch, const LaneInput& input,
                                                   const std::string& sha256, CachedFacts& cached, bool needs_samples) {
  const bool measuring = launch.loudness == LoudnessMatching::On;
  const std::optional<LaneFacts>& known = cached.known;
  LanePass::Wants wants;
  wants.proxy = !known;
  wants.loudness = measuring && !(known && known->loudness);
  wants.downmix = needs_samples;
  wants.md5 = known && known->proxy_kind == ProxyKind::Flac;
  auto pass = decodePass(job, launch, input, sha256, wants);
  if (!pass) return std::unexpected(pass.error());
  DecodedLane decoded;
  LaneFacts& fresh = decoded.facts;
  fresh = pass->facts;
  fresh.alignment = std::move(cached.alignment);
  if (known && known->loudness && sameAudio(*known, fresh)) fresh.loudness = known->loudness;
  if (pass->loudness) fresh.loudness = *pass->loudness;
  job.downmix = std::move(pass->downmix);

  // A proxy already cached is kept only when its facts vouch for it (header,
  // length and MD5 as written) and it holds these very samples: its
  // STREAMINFO MD5 is compared with theirs. Without trusted facts its length
  // cannot be judged, so it is encoded afresh.
  const bool vouched = known && sameAudio(*known, fresh);
  decoded.proxy = std::move(pass->proxy);
  if (!wants.proxy) {
    if (vouched && proxyHoldsSamples(known->proxy, fresh.proxy_kind, pass->md5.value_or(""))) {
      decoded.proxy = reuseProxy(launch.cache, sha256, *cached.proxy);
    } else {
      LanePass::Wants again;
      again.proxy = true;
      again.loudness = measuring && !fresh.loudness;
      auto second = decodePass(job, launch, input, sha256, again);
      if (!second) return std::unexpected(second.error());
      if (second->loudness) fresh.loudness = *second->loudness;
      decoded.proxy = std::move(second->proxy);
    }
  }
  return decoded;
}

// Routes the lane to its proxy and records its facts beside it.
std::expected<void, LaunchError> storeLane(LaneJob& job, Launch& launch, CandidateFacts& facts, DecodedLane& decoded,
                                           const std::optional<LaneFacts>& known) {
  auto& proxy = decoded.proxy;
  if (!proxy) {
    // A cache that cannot take the proxy is no fault of the input file.
    if (proxy.error().cause == ProxyWriteError::Cause::Cache)
      return std::unexpected(LaunchError::plain("cannot write to the proxy cache " + displayPath(launch.cache.dir) +
                                                ": " + proxy.error().text));
    return std::unexpected(LaunchError::undecodable(facts.path, proxy.error().text));
  }
  // The identity the route will hold the served file to. Best effort: without
  // the facts (or when the proxy went meanwhile) the next launch decodes
  // again, and this one answers that the playback copy is gone or damaged.
  LaneFacts& fresh = decoded.facts;
  auto identity = inspectProxy(launch.cache, facts.sha256, fresh);
  if (identity) proxy->identity = *identity;
  if (auto route = registerRoute(job, facts, std::move(*proxy)); !route) return std::unexpected(route.error());
  if (identity) {
    fresh.proxy = std::move(*identity);
    if (!known || *known != fresh) (void)writeFactsFile(launch.cache, facts.sha256, fresh);
  }
  return {};
}

// Takes the lane's facts and, when loudness is matched, its measurement.
std::expected<LoadedLane, LaunchError> finishLane(LaneJob& job, Launch& launch, LoadedLane lane,
                                                  const LaneFacts& known) {
  fillFacts(lane.facts, known);
  if (launch.loudness == LoudnessMatching::On) {
    if (!known.loudness->has_value())
      return std::unexpected(LaunchError::unmeasurable(lane.facts.path, known.loudness->error()));
    lane.measured_lufs = **known.loudness;
  }
  enterPhase(job.progress, LanePhase::Ready, 0);
  return lane;
}

std::expected<LoadedLane, LaunchError> loadSteps(LaneJob& job, Launch& launch) {
  GatePass gate(launch.gate, job.index);
  LoadedLane lane = describeLane(*job.request);
  CandidateFacts& facts = lane.facts;
  auto input = openAndHash(job, facts);
  if (!input) return std::unexpected(input.error());
  launch.board.post(job.index, facts.sha256);
  if (launch.first_failure.load() < job.index) return cancelled();
  // Waiting for another lane must not hold up the lanes after this one.
  gate.leave();
  (void)launch.digests.claim(facts.sha256, job.index);

  CachedFacts cached = readCachedFacts(launch.cache, facts.sha256);
  // A lane decoded anyway makes its downmix in passing; a cached one is
  // decoded for it only when some pair it is part of is not cached.
  bool needs_samples = launch.pairs.inAnyPair(job.index);
  const bool warm = cached.known && (launch.loudness != LoudnessMatching::On || cached.known->loudness);
  if (warm && needs_samples) needs_samples = !launch.pairs.allCachedFor(job.index);

  if (warm && !needs_samples) {
    // Warm: the digest was all the work.
    if (auto route = registerRoute(job, facts, reuseProxy(launch.cache, facts.sha256, *cached.proxy));
        !route)
      return std::unexpected(route.error());
    return finishLane(job, launch, std::move(lane), *cached.known);
  }

  gate.enter();
  if (launch.first_failure.load() < job.index) return cancelled();
  auto decoded = decodeLane(job, launch, *input, facts.sha256, cached, needs_samples);
  if (!decoded) return std::unexpected(decoded.error());
  gate.leave();
  if (auto stored = storeLane(job, launch, facts, *decoded, cached.known); !stored) return std::unexpected(stored.error());
  return finishLane(job, launch, std::move(lane), decoded->facts);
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
