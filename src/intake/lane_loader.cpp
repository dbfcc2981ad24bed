#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_random.h"
#include "common/sha256.h"
#include "common/text.h"
#include "intake/intake.h"
#include "intake/lane_name.h"
#include "session/alignment.h"
#include "session/session.h"

namespace qm {
namespace {

struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;
};

// Reads the file to its end and hashes it on the way, or returns the errno of
// the failed open or read. A directory opens but fails its first read with
// EISDIR, which is the text the user sees. The bytes serve only the digest and
// the size (the decoder reads the file again), so they are never held whole.
std::expected<FileDigest, int> digestFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  Sha256 hasher;
  FileDigest digest;
  std::string buffer(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    digest.size += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  digest.sha256 = hasher.finishHex();
  return digest;
}

}  // namespace

double CandidateFacts::durationMs() const {
  return sample_rate == 0 ? 0.0 : static_cast<double>(frames) * 1000.0 / sample_rate;
}

std::expected<LoadedLane, LaunchError> loadLane(const std::string& label, const LaneSpec& lane_spec,
                                                const ProxyCache& cache, AudioRoutes& routes,
                                                LoudnessMatching loudness, Blindness blind) {
  LoadedLane lane;
  CandidateFacts& facts = lane.facts;
  facts.label = label;
  facts.path = displayPath(lane_spec.path);
  facts.asset = lane_spec.asset;
  facts.project = lane_spec.project;

  auto digest = digestFile(lane_spec.path);
  if (!digest) return std::unexpected(LaunchError::unreadable(facts.path, osErrorText(digest.error())));
  facts.size = digest->size;
  facts.sha256 = std::move(digest->sha256);

  if (lane_spec.expected_sha256 && *lane_spec.expected_sha256 != facts.sha256) {
    return std::unexpected(LaunchError::hashMismatch(lane_spec.asset.value_or(facts.path), facts.path,
                                                     *lane_spec.expected_sha256, facts.sha256));
  }

  auto audio = decodeAudio(lane_spec.path);
  if (!audio) return std::unexpected(LaunchError::undecodable(facts.path, audio.error()));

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
    auto lufs = measureIntegratedLoudness(*audio);
    if (!lufs) return std::unexpected(LaunchError::unmeasurable(facts.path, lufs.error()));
    lane.measured_lufs = *lufs;
  }

  facts.name = laneName(lane_spec.path);
  facts.frames = audio->channels == 0 ? 0 : audio->samples.size() / audio->channels;
  facts.sample_rate = audio->sample_rate;
  facts.channels = audio->channels;
  lane.mono_downmix = monoDownmix(*audio);
  return lane;
}

}  // namespace qm
