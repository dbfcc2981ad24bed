#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "common/os_random.h"
#include "common/text.h"
#include "intake/flac_encoder.h"
#include "intake/audio_decoder.h"
#include "intake/intake.h"
#include "common/file_io.h"
#include "intake/proxy_names.h"
#include "intake/proxy_store.h"
#include "intake/work_pool.h"
#include "intake/wav_writer.h"

namespace qm {
namespace {

// FLAC carries at most 8 channels; wider sources go into WAVE_FORMAT_EXTENSIBLE.
constexpr std::uint16_t kMaxFlacChannels = 8;

ProxyKind kindFor(const DecodedAudio& audio) { return proxyKindFor(audio.channels); }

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

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t be(const unsigned char* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

// RFC 9639 8.2: "fLaC", the STREAMINFO block header, then its 34 bytes.
constexpr std::size_t kFlacHeaderBytes = 42;
constexpr std::size_t kWavHeaderBytes = 68;
// STREAMINFO's total sample count has 36 bits; longer streams write 0.
constexpr std::uint64_t kMaxFlacTotal = (std::uint64_t{1} << 36) - 1;

// The identity of a cached entry whose first bytes are those a fresh encode
// of audio with `facts` would begin with: for FLAC the rate, channels, bits
// and total samples of STREAMINFO; for WAV the whole 68-byte header, whose
// data size must also be the file's length past the header. nullopt for
// anything else.
std::optional<ProxyIdentity> headerIdentity(int fd, std::uint64_t file_size, const LaneFacts& facts) {
  unsigned char head[kWavHeaderBytes];
  const std::size_t want = facts.proxy_kind == ProxyKind::Flac ? kFlacHeaderBytes : kWavHeaderBytes;
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd, head + got, want - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  const std::uint64_t frames = facts.frames;
  if (facts.proxy_kind == ProxyKind::Flac) {
    if (std::memcmp(head, "fLaC", 4) != 0 || (head[4] & 0x7F) != 0 || be(head + 5, 3) != 34) return std::nullopt;
    const std::uint64_t packed = be(head + 18, 8);
    const auto rate = static_cast<std::uint32_t>(packed >> 44);
    const auto channels = static_cast<std::uint32_t>(((packed >> 41) & 0x7) + 1);
    const auto bits = static_cast<std::uint32_t>(((packed >> 36) & 0x1F) + 1);
    const std::uint64_t total = packed & kMaxFlacTotal;
    if (rate != facts.sample_rate || channels != facts.channels || bits != facts.bits ||
        total != (frames > kMaxFlacTotal ? 0 : frames))
      return std::nullopt;
    // RFC 9639 8.2: the MD5 signature is STREAMINFO's last 16 bytes.
    return ProxyIdentity{file_size, toHex(std::string_view(reinterpret_cast<const char*>(head) + kFlacHeaderBytes - 16, 16)), 0};
  }
  auto writer = WavWriter::create(facts.sample_rate, facts.channels, facts.bits);
  if (!writer) return std::nullopt;
  auto expected = std::move(*writer).finalize();
  if (!expected || expected->size() != kWavHeaderBytes) return std::nullopt;
  const std::uint64_t data_bytes = frames * facts.channels * (facts.bits / 8);
  if (data_bytes > 0xFFFFFFFFULL - 60 || file_size != kWavHeaderBytes + data_bytes) return std::nullopt;
  // Everything but the two sizes, which the empty writer left at 0.
  for (std::size_t i = 0; i < kWavHeaderBytes; ++i) {
    if ((i >= 4 && i < 8) || i >= 64) continue;
    if (head[i] != static_cast<unsigned char>((*expected)[i])) return std::nullopt;
  }
  if (le32(head + 4) != 60 + data_bytes || le32(head + 64) != data_bytes) return std::nullopt;
  return ProxyIdentity{file_size, {}, data_bytes};
}

// Marks a reused proxy as just used, so that pruning keeps it longest. The
// modification time stays, and every failure (a read-only file) is ignored:
// the proxy is served all the same.
void refreshAccessTime(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    (void)::futimens(fd, times);
  }
  (void)::close(fd);
}

// Writes `bytes` at `offset`, retrying short and interrupted writes.
std::expected<void, std::string> writeAt(int fd, std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(osErrorText(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

}  // namespace

ProxyKind proxyKindFor(std::uint16_t channels) {
  return channels <= kMaxFlacChannels ? ProxyKind::Flac : ProxyKind::Wav;
}

std::filesystem::path proxyPath(const ProxyCache& cache, const std::string& sha256, ProxyKind kind) {
  return cache.dir / (sha256 + "." + extension(kind));
}

std::optional<ProxyIdentity> inspectProxy(const ProxyCache& cache, const std::string& sha256, const LaneFacts& facts) {
  // Opened without blocking and without following: a link, a device or a
  // FIFO under the name is never a usable entry.
  const auto path = proxyPath(cache, sha256, facts.proxy_kind);
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<ProxyIdentity> identity;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    identity = headerIdentity(fd, static_cast<std::uint64_t>(info.st_size), facts);
  ::close(fd);
  return identity;
}

bool proxyAgrees(const ProxyCache& cache, const std::string& sha256, const LaneFacts& facts) {
  auto identity = inspectProxy(cache, sha256, facts);
  return identity && *identity == facts.proxy;
}

bool proxyHoldsSamples(const ProxyIdentity& identity, ProxyKind kind, const std::string& samples_md5) {
  return kind == ProxyKind::Wav || identity.md5 == samples_md5;
}

PlaybackProxy reuseProxy(const ProxyCache& cache, const std::string& sha256, ProxyKind kind) {
  PlaybackProxy proxy{proxyPath(cache, sha256, kind), kind};
  refreshAccessTime(proxy.path);
  refreshAccessTime(cache.dir / factsFileName(sha256));
  return proxy;
}

std::expected<PlaybackProxy, ProxyWriteError> writeProxy(const ProxyCache& cache, const std::string& sha256,
                                                         const DecodedAudio& audio, WorkPool& pool,
                                                         LaneProgress* progress) {
  const ProxyKind kind = kindFor(audio);
  PlaybackProxy proxy{proxyPath(cache, sha256, kind), kind};
  const auto temporary = cache.dir / proxyTemporaryName(proxy.path.filename().native(), ::getpid());
  // Everything that fails but the encoder is the cache's doing: the
  // temporary could not be written or renamed (a full disk, or a file that
  // vanished under another instance's hands).
  bool encoder_failed = false;
  auto written = writeThroughTemporary(temporary, proxy.path, [&](int fd) -> std::expected<void, std::string> {
    if (kind == ProxyKind::Flac) {
      // Frames go to the file run by run as they are encoded, so the proxy is
      // never held whole in memory; the header comes last.
      bool write_failed = false;
      auto encoded = encodeFlacStream(
          audio, pool, WorkPool::defaultThreads(),
          [fd, &write_failed](std::uint64_t offset, std::string_view bytes) {
            auto at = writeAt(fd, offset, bytes);
            if (!at) write_failed = true;
            return at;
          },
          [progress](std::uint64_t frames) {
            if (progress) progress->advance(frames);
          });
      if (!encoded) {
        encoder_failed = !write_failed;
        return std::unexpected(encoded.error());
      }
      return {};
    }
    auto bytes = encodeWav(audio);
    if (!bytes) {
      encoder_failed = true;
      return std::unexpected(bytes.error());
    }
    return writeAt(fd, 0, *bytes);
  });
  if (!written)
    return std::unexpected(
        ProxyWriteError{encoder_failed ? ProxyWriteError::Cause::Encoder : ProxyWriteError::Cause::Cache, written.error()});
  return proxy;
}

const char* contentType(ProxyKind kind) { return kind == ProxyKind::Flac ? "audio/flac" : "audio/wav"; }

std::expected<std::string, std::string> encodeProxy(const DecodedAudio& audio, ProxyKind kind) {
  return kind == ProxyKind::Flac ? encodeFlac(audio) : encodeWav(audio);
}

std::expected<PlaybackProxy, std::string> produceProxy(const ProxyCache& cache, const std::string& sha256,
                                                       const DecodedAudio& audio) {
  // An entry is reused only when it is a regular file that starts as this
  // lane's proxy would and whose MD5 is that of these samples: a link, a
  // FIFO, a device, a truncated or foreign file under the name is replaced,
  // so that the server is never handed one.
  const LaneFacts facts = factsOf(audio);
  if (auto identity = inspectProxy(cache, sha256, facts)) {
    auto md5 = facts.proxy_kind == ProxyKind::Flac ? samplesMd5Hex(audio) : std::expected<std::string, std::string>();
    if (md5 && proxyHoldsSamples(*identity, facts.proxy_kind, *md5)) return reuseProxy(cache, sha256, facts.proxy_kind);
  }
  try {
    WorkPool pool(WorkPool::defaultThreads());
    auto written = writeProxy(cache, sha256, audio, pool, nullptr);
    if (!written) return std::unexpected(written.error().text);
    return *written;
  } catch (const std::bad_alloc&) {
    return std::unexpected(notEnoughMemory(audio.channels == 0 ? 0 : audio.samples.size() / audio.channels));
  }
}

}  // namespace qm
