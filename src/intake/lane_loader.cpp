#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_random.h"
#include "common/sha256.h"
#include "common/text.h"
#include "intake/intake.h"
#include "intake/lane_name.h"
#include "session/session.h"

namespace qm {
namespace {

// The whole file, or the errno of the failed open or read. A directory opens
// but fails its first read with EISDIR, which is the text the user sees.
std::expected<std::string, int> readWholeFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  // Reads straight into the reserved room (no zero fill, no reallocation for
  // a file of the size fstat reported); only the end-of-file probe, or a file
  // that grows meanwhile, goes through `probe`.
  char probe[64 * 1024];
  int error = 0;
  for (bool done = false; !done && error == 0;) {
    const auto readInto = [&](char* target, std::size_t room) -> std::size_t {
      ssize_t n = ::read(fd, target, room);
      if (n < 0 && errno != EINTR) error = errno;
      done = n == 0;
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    };
    const std::size_t have = bytes.size();
    if (bytes.capacity() > have) {
      bytes.resize_and_overwrite(bytes.capacity(), [&](char* data, std::size_t size) {
        return have + readInto(data + have, size - have);
      });
    } else {
      bytes.append(probe, readInto(probe, sizeof probe));
    }
  }
  if (error != 0) {
    ::close(fd);
    return std::unexpected(error);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

double CandidateFacts::durationMs() const {
  return sample_rate == 0 ? 0.0 : static_cast<double>(frames) * 1000.0 / sample_rate;
}

std::expected<LoadedLane, LaunchError> loadLane(const std::string& label, const LaneSpec& spec,
                                                const ProxyCache& cache, AudioRoutes& routes,
                                                LoudnessMatching loudness, Blindness blind) {
  LoadedLane lane;
  CandidateFacts& facts = lane.facts;
  facts.label = label;
  facts.path = displayPath(spec.path);
  facts.asset = spec.asset;
  facts.project = spec.project;

  {
    // The bytes serve only the digest and the size (the decoder reads the file
    // again), so they are dropped here rather than held through decoding.
    auto bytes = readWholeFile(spec.path);
    if (!bytes) return std::unexpected(LaunchError::unreadable(facts.path, osErrorText(bytes.error())));
    facts.size = bytes->size();
    facts.sha256 = sha256Hex(*bytes);
  }

  if (spec.expected_sha256 && *spec.expected_sha256 != facts.sha256) {
    return std::unexpected(LaunchError::hashMismatch(spec.asset.value_or(facts.path), facts.path,
                                                     *spec.expected_sha256, facts.sha256));
  }

  auto audio = decodeAudio(spec.path);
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

  facts.name = laneName(spec.path);
  facts.frames = audio->channels == 0 ? 0 : audio->samples.size() / audio->channels;
  facts.sample_rate = audio->sample_rate;
  facts.channels = audio->channels;
  return lane;
}

}  // namespace qm
