#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/text.h"
#include "intake/flac_encoder.h"
#include "intake/intake.h"
#include "intake/wav_writer.h"

namespace qm {
namespace {

// FLAC carries at most 8 channels; wider sources go into WAVE_FORMAT_EXTENSIBLE.
constexpr std::uint16_t kMaxFlacChannels = 8;

ProxyKind kindFor(const DecodedAudio& audio) {
  return audio.channels <= kMaxFlacChannels ? ProxyKind::Flac : ProxyKind::Wav;
}

const char* extension(ProxyKind kind) { return kind == ProxyKind::Flac ? "flac" : "wav"; }

std::expected<std::string, std::string> encodeWav(const DecodedAudio& audio) {
  auto writer = WavWriter::create(audio.sample_rate, audio.channels, audio.bits);
  if (!writer) return std::unexpected("wav writer: " + writer.error());
  if (auto written = writer->writeSamples(audio.samples); !written)
    return std::unexpected("wav sample: " + written.error());
  auto bytes = std::move(*writer).finalize();
  if (!bytes) return std::unexpected("wav finalize: " + bytes.error());
  return bytes;
}

// Marks a reused proxy as just used, so that pruning keeps it longest. The
// modification time stays, and every failure (a read-only file, a directory
// in its place) is ignored: the proxy is served all the same.
void refreshAccessTime(const std::filesystem::path& path) {
  // Non-blocking so that a FIFO in the proxy's place cannot hang the launch.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  (void)::futimens(fd, times);
  (void)::close(fd);
}

std::expected<void, std::string> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(osErrorText(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Writes `bytes` to `path` (created or truncated, 0666 before the umask) and
// flushes them to stable storage: the file is renamed into place afterwards,
// and without the flush a crash could leave an empty file under the final
// name, which later runs would take for a hit and never check again.
std::expected<void, std::string> writeDurably(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(osErrorText(errno));
  auto written = writeAll(fd, bytes);
  if (written && ::fsync(fd) != 0) written = std::unexpected(osErrorText(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(osErrorText(errno));
  return written;
}

}  // namespace

const char* contentType(ProxyKind kind) { return kind == ProxyKind::Flac ? "audio/flac" : "audio/wav"; }

std::expected<std::string, std::string> encodeProxy(const DecodedAudio& audio, ProxyKind kind) {
  return kind == ProxyKind::Flac ? encodeFlac(audio) : encodeWav(audio);
}

std::expected<PlaybackProxy, std::string> produceProxy(const ProxyCache& cache, const std::string& sha256,
                                                       const DecodedAudio& audio) {
  const ProxyKind kind = kindFor(audio);
  const std::string name = sha256 + "." + extension(kind);
  PlaybackProxy proxy{cache.dir / name, kind};

  // Whatever answers to the name is taken as the proxy; any failure to look,
  // not only its absence, means writing it afresh.
  struct stat metadata;
  if (::stat(proxy.path.c_str(), &metadata) == 0) {
    refreshAccessTime(proxy.path);
    return proxy;
  }

  auto bytes = encodeProxy(audio, kind);
  if (!bytes) return std::unexpected(bytes.error());
  // The process id keeps concurrent runs producing the same proxy apart.
  const auto temporary = cache.dir / (name + "." + std::to_string(::getpid()) + ".tmp");
  if (auto written = writeDurably(temporary, *bytes); !written) return std::unexpected(written.error());
  if (::rename(temporary.c_str(), proxy.path.c_str()) != 0) return std::unexpected(osErrorText(errno));
  return proxy;
}

}  // namespace qm
