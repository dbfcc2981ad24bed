#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "common/text.h"
#include "intake/flac_encoder.h"
#include "intake/audio_decoder.h"
#include "intake/intake.h"
#include "intake/proxy_names.h"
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

// Whether the bytes at the start of a cached entry are those a fresh encode
// of `audio` would begin with: for FLAC the rate, channels, bits and total
// samples of STREAMINFO; for WAV the whole 68-byte header, whose data size
// must also be the file's length past the header.
bool headerAgrees(int fd, std::uint64_t file_size, const DecodedAudio& audio, ProxyKind kind) {
  unsigned char head[kWavHeaderBytes];
  const std::size_t want = kind == ProxyKind::Flac ? kFlacHeaderBytes : kWavHeaderBytes;
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd, head + got, want - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  const std::uint64_t frames = audio.channels == 0 ? 0 : audio.samples.size() / audio.channels;
  if (kind == ProxyKind::Flac) {
    if (std::memcmp(head, "fLaC", 4) != 0 || (head[4] & 0x7F) != 0 || be(head + 5, 3) != 34) return false;
    const std::uint64_t packed = be(head + 18, 8);
    const auto rate = static_cast<std::uint32_t>(packed >> 44);
    const auto channels = static_cast<std::uint32_t>(((packed >> 41) & 0x7) + 1);
    const auto bits = static_cast<std::uint32_t>(((packed >> 36) & 0x1F) + 1);
    const std::uint64_t total = packed & kMaxFlacTotal;
    return rate == audio.sample_rate && channels == audio.channels && bits == audio.bits &&
           total == (frames > kMaxFlacTotal ? 0 : frames);
  }
  auto writer = WavWriter::create(audio.sample_rate, audio.channels, audio.bits);
  if (!writer) return false;
  auto expected = std::move(*writer).finalize();
  if (!expected || expected->size() != kWavHeaderBytes) return false;
  const std::uint64_t data_bytes = audio.samples.size() * (audio.bits / 8);
  if (data_bytes > 0xFFFFFFFFULL - 60 || file_size != kWavHeaderBytes + data_bytes) return false;
  // Everything but the two sizes, which the empty writer left at 0.
  for (std::size_t i = 0; i < kWavHeaderBytes; ++i) {
    if ((i >= 4 && i < 8) || i >= 64) continue;
    if (head[i] != static_cast<unsigned char>((*expected)[i])) return false;
  }
  return le32(head + 4) == 60 + data_bytes && le32(head + 64) == data_bytes;
}

// A usable cache entry: a regular file (not a link, device or FIFO, which are
// opened without blocking and without following) whose header agrees with
// the lane. Anything else is replaced by a fresh encode.
bool usableEntry(const std::filesystem::path& path, const DecodedAudio& audio, ProxyKind kind) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info {};
  const bool usable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      headerAgrees(fd, static_cast<std::uint64_t>(info.st_size), audio, kind);
  ::close(fd);
  return usable;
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

// Creates the temporary afresh (never through a link someone placed at its
// name), writes `bytes` and flushes them to stable storage: the file is
// renamed into place afterwards, and without the flush a crash could leave an
// empty file under the final name. On any failure the temporary is removed,
// so a full disk leaves no debris that keeps the next launch failing.
std::expected<void, std::string> writeTemporary(const std::filesystem::path& path, std::string_view bytes) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, 0644);
  // The name carries our process id, so whatever holds it is a dead
  // process's leftover or was put there: it goes, and the create is retried once.
  if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0) fd = ::open(path.c_str(), kFlags, 0644);
  if (fd < 0) return std::unexpected(osErrorText(errno));
  auto written = writeAll(fd, bytes);
  if (written && ::fsync(fd) != 0) written = std::unexpected(osErrorText(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(osErrorText(errno));
  if (!written) ::unlink(path.c_str());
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

  // An entry is reused only when it is a regular file that starts as this
  // lane's proxy would: a link, a FIFO, a device, a truncated or foreign file
  // under the name is replaced, so that the server is never handed one.
  if (usableEntry(proxy.path, audio, kind)) {
    refreshAccessTime(proxy.path);
    return proxy;
  }

  std::expected<std::string, std::string> bytes;
  try {
    bytes = encodeProxy(audio, kind);
  } catch (const std::bad_alloc&) {
    return std::unexpected(notEnoughMemory(audio.channels == 0 ? 0 : audio.samples.size() / audio.channels));
  }
  if (!bytes) return std::unexpected(bytes.error());
  // The process id keeps concurrent runs producing the same proxy apart.
  const auto temporary = cache.dir / proxyTemporaryName(name, ::getpid());
  if (auto written = writeTemporary(temporary, *bytes); !written) return std::unexpected(written.error());
  std::string().swap(*bytes);
  if (::rename(temporary.c_str(), proxy.path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(osErrorText(error));
  }
  return proxy;
}

}  // namespace qm
