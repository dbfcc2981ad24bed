#include <new>

#include "common/os_random.h"
#include "common/text.h"
#include "intake/audio_decoder.h"
#include "intake/intake.h"
#include "intake/lane_input.h"
#include "intake/lane_name.h"
#include "session/session.h"

namespace qm {
namespace {

// Decoded frames so far, for the message that an allocation failure becomes.
std::uint64_t framesOf(const DecodedAudio& audio) {
  return audio.channels == 0 ? 0 : audio.samples.size() / audio.channels;
}

}  // namespace

double CandidateFacts::durationMs() const {
  return sample_rate == 0 ? 0.0 : static_cast<double>(frames) * 1000.0 / sample_rate;
}

namespace {

std::expected<LoadedLane, LaunchError> loadLaneSteps(const std::string& label, const LaneSpec& lane_spec,
                                                     const ProxyCache& cache, AudioRoutes& routes,
                                                     LoudnessMatching loudness, Blindness blind) {
  LoadedLane lane;
  CandidateFacts& facts = lane.facts;
  facts.label = label;
  facts.path = displayPath(lane_spec.path);
  facts.asset = lane_spec.asset;
  facts.project = lane_spec.project;

  // Opened once: the digest, the decoded audio and so the proxy all come from
  // these bytes, whatever happens to the path meanwhile.
  auto input = LaneInput::open(lane_spec.path);
  if (!input) return std::unexpected(LaunchError::unreadable(facts.path, input.error()));
  auto digest = input->digest();
  if (!digest) return std::unexpected(LaunchError::unreadable(facts.path, digest.error()));
  facts.size = digest->size;
  facts.sha256 = std::move(digest->sha256);

  if (lane_spec.expected_sha256 && *lane_spec.expected_sha256 != facts.sha256) {
    return std::unexpected(LaunchError::hashMismatch(lane_spec.asset.value_or(facts.path), facts.path,
                                                     *lane_spec.expected_sha256, facts.sha256));
  }

  auto stream = input->stream();
  auto audio = decodeAudio(stream);
  if (!audio) return std::unexpected(LaunchError::undecodable(facts.path, audio.error()));
  // Bytes that changed after they were hashed would give the digest the
  // wrong audio, and the proxy is cached under that digest.
  if (auto unchanged = input->checkUnchanged(); !unchanged)
    return std::unexpected(LaunchError::unreadable(facts.path, unchanged.error()));

  auto proxy = produceProxy(cache, facts.sha256, *audio);
  if (!proxy) return std::unexpected(LaunchError::undecodable(facts.path, proxy.error()));

  if (blind == Blindness::Blind) {
    auto id = randomHexId();
    if (!id) return std::unexpected(LaunchError::randomness(id.error()));
    facts.audio_id = std::move(*id);
  } else {
    facts.audio_id = facts.sha256;
  }
  routes.insert_or_assign(facts.audio_id, std::move(*proxy));

  if (loudness == LoudnessMatching::On) {
    try {
      auto lufs = measureIntegratedLoudness(*audio);
      if (!lufs) return std::unexpected(LaunchError::unmeasurable(facts.path, lufs.error()));
      lane.measured_lufs = *lufs;
    } catch (const std::bad_alloc&) {
      return std::unexpected(LaunchError::undecodable(facts.path, notEnoughMemory(framesOf(*audio))));
    }
  }

  facts.name = laneName(lane_spec.path);
  facts.frames = framesOf(*audio);
  facts.sample_rate = audio->sample_rate;
  facts.channels = audio->channels;
  return lane;
}

}  // namespace

std::expected<LoadedLane, LaunchError> loadLane(const std::string& label, const LaneSpec& lane_spec,
                                                const ProxyCache& cache, AudioRoutes& routes,
                                                LoudnessMatching loudness, Blindness blind) {
  // The readers and the encoder report their own allocation failures with
  // the frames they had; whatever else runs out of memory (a pipe read into
  // memory, a copy of the facts) ends the lane the same way, never the process.
  try {
    return loadLaneSteps(label, lane_spec, cache, routes, loudness, blind);
  } catch (const std::bad_alloc&) {
    return std::unexpected(LaunchError::undecodable(displayPath(lane_spec.path), notEnoughMemory(0)));
  }
}

}  // namespace qm
