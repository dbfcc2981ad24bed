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
#include "audio/flac_encoder.h"
#include "audio/flac_streaminfo.h"
#include "audio/riff_layout.h"
#include "common/byte_order.h"
#include "audio/audio_decoder.h"
#include "cache/block_checksums.h"
#include "common/file_io.h"
#include "cache/proxy_names.h"
#include "cache/proxy_store.h"
#include "common/work_pool.h"
#include "audio/wav_writer.h"
#include "audio/load_progress.h"

namespace qm {
namespace {

// The identity of a cached entry whose first bytes are those a fresh encode
// of audio with `facts` would begin with: for FLAC the rate, channels, bits
// and total samples of STREAMINFO; for WAV the whole 68-byte header, whose
// data size must also be the file's length past the header. nullopt for
// anything else.
std::optional<ProxyIdentity> headerIdentity(int fd, std::uint64_t file_size, const LaneFacts& facts) {
  unsigned char head[kWavHeaderBytes];
  const std::size_t want = facts.proxy_kind == ProxyKind::Flac ? kStreamInfoHeaderBytes : kWavHeaderBytes;
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd, head + got, want - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  const std::uint64_t frames = facts.frames;
  if (facts.proxy_kind == ProxyKind::Flac) {
    const auto info = parseStreamInfoHeader(std::span(head, kStreamInfoHeaderBytes));
    if (!info || info->sample_rate != facts.sample_rate || info->channels != facts.channels ||
        info->bits != facts.bits || info->frames != (frames > kMaxStreamInfoFrames ? 0 : frames))
      return std::nullopt;
    return ProxyIdentity{file_size, toHex(std::string_view(reinterpret_cast<const char*>(info->md5.data()), info->md5.size())), 0};
  }
  auto writer = WavWriter::create(facts.sample_rate, facts.channels, facts.bits);
  if (!writer) return std::nullopt;
  auto expected = std::move(*writer).finalize();
  if (!expected || expected->size() != kWavHeaderBytes) return std::nullopt;
  const std::uint64_t data_bytes = frames * facts.channels * (facts.bits / 8);
  if (data_bytes > 0xFFFFFFFFULL - kRiffSizeBeyondData || file_size != kWavHeaderBytes + data_bytes) return std::nullopt;
  // Everything but the two sizes, which the empty writer left at 0.
  for (std::size_t i = 0; i < kWavHeaderBytes; ++i) {
    if ((i >= kRiffSizeOffset && i < kRiffSizeOffset + 4) || i >= kDataSizeOffset) continue;
    if (head[i] != static_cast<unsigned char>((*expected)[i])) return std::nullopt;
  }
  if (readLe32(head + kRiffSizeOffset) != kRiffSizeBeyondData + data_bytes || readLe32(head + kDataSizeOffset) != data_bytes)
    return std::nullopt;
  return ProxyIdentity{file_size, {}, data_bytes};
}

// Marks a reused proxy as just used, so that pruning keeps it longest. The
// modification time stays, and every failure (a read-only file) is ignored:
// the proxy is served all the same.
void refreshAccessTime(const std::filesystem::path& path) {
  auto file = openRegularFile(path, FileAccess::Write);
  if (!file) return;
  const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  (void)::futimens(file->fd(), times);
}

}  // namespace


std::filesystem::path proxyPath(const ProxyCache& cache, const std::string& sha256, ProxyKind kind) {
  return cache.dir / (sha256 + "." + proxyExtension(kind));
}

std::optional<ProxyIdentity> inspectProxy(const ProxyCache& cache, const std::string& sha256, const LaneFacts& facts) {
  // Opened without blocking and without following: a link, a device or a
  // FIFO under the name is never a usable entry.
  const auto path = proxyPath(cache, sha256, facts.proxy_kind);
  auto file = openRegularFile(path);
  if (!file) return std::nullopt;
  return headerIdentity(file->fd(), file->size(), facts);
}

std::optional<PlaybackProxy> trustedProxy(const ProxyCache& cache, const std::string& sha256, const LaneFacts& facts) {
  auto identity = inspectProxy(cache, sha256, facts);
  if (!identity || *identity != facts.proxy) return std::nullopt;
  PlaybackProxy proxy{proxyPath(cache, sha256, facts.proxy_kind), facts.proxy_kind, *identity, nullptr};
  if (facts.proxy_kind == ProxyKind::Wav) {
    auto blocks = readChecksumsFile(cache, sha256, identity->data_bytes);
    if (!blocks) return std::nullopt;
    proxy.blocks = std::make_shared<const BlockChecksums>(std::move(*blocks));
  }
  return proxy;
}

bool proxyHoldsSamples(const ProxyIdentity& identity, ProxyKind kind, const std::string& samples_md5) {
  return kind == ProxyKind::Wav || identity.md5 == samples_md5;
}

PlaybackProxy reuseProxy(const ProxyCache& cache, const std::string& sha256, PlaybackProxy proxy) {
  refreshAccessTime(proxy.path);
  refreshAccessTime(cache.dir / factsFileName(sha256));
  if (proxy.kind == ProxyKind::Wav) refreshAccessTime(cache.dir / checksumsFileName(sha256));
  return proxy;
}

void distrustProxy(const PlaybackProxy& proxy) {
  const std::string name = proxy.path.filename().native();
  if (!isProxyName(name)) return;
  (void)::unlink((proxy.path.parent_path() / factsFileName(name.substr(0, name.find('.')))).c_str());
}

ProxyWriter::ProxyWriter(const ProxyCache& cache, std::string sha256, WorkPool& pool, LaneProgress* progress)
    : cache_(cache), sha256_(std::move(sha256)), pool_(pool), progress_(progress) {}

ProxyWriter::~ProxyWriter() = default;

void ProxyWriter::begin(const DecodedAudio& format, std::uint64_t) {
  proxy_ = PlaybackProxy{proxyPath(cache_, sha256_, proxyKindFor(format.channels)), proxyKindFor(format.channels), {}, nullptr};
  auto file = TemporaryFile::create(cache_.dir / proxyTemporaryName(proxy_.path.filename().native(), ::getpid()));
  if (!file) {
    failure_ = ProxyWriteError{ProxyWriteError::Cause::Cache, file.error()};
    return;
  }
  file_.emplace(std::move(*file));
  if (proxy_.kind == ProxyKind::Flac) {
    // Frames go to the file run by run as they are encoded, so the proxy is
    // never held whole in memory; the header comes last.
    flac_ = std::make_unique<FlacStreamEncoder>(
        format, pool_,
        [this](std::uint64_t offset, std::string_view bytes) {
          auto at = file_->writeAt(offset, bytes);
          if (!at) write_failed_ = true;
          return at;
        },
        [this](std::uint64_t frames) {
          if (progress_ && finishing_) progress_->advance(frames);
          frames_written_ += frames;
        });
    return;
  }
  auto writer = WavWriter::create(format.sample_rate, format.channels, format.bits);
  if (!writer) {
    failure_ = ProxyWriteError{ProxyWriteError::Cause::Encoder, "wav writer: " + writer.error()};
    return;
  }
  wav_.emplace(std::move(*writer));
  wav_offset_ = kWavHeaderBytes;
}

void ProxyWriter::add(std::span<const std::int32_t> samples) {
  if (failure_) return;
  if (flac_) {
    flac_->add(samples);
    return;
  }
  if (auto written = wav_->writeSamples(samples); !written) {
    failure_ = ProxyWriteError{ProxyWriteError::Cause::Encoder, "wav sample: " + written.error()};
    return;
  }
  const std::string bytes = wav_->takeSamples();
  wav_checksums_.add(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  if (auto at = file_->writeAt(wav_offset_, bytes); !at) {
    failure_ = ProxyWriteError{ProxyWriteError::Cause::Cache, at.error()};
    return;
  }
  wav_offset_ += bytes.size();
}

std::expected<PlaybackProxy, ProxyWriteError> ProxyWriter::commit(std::uint64_t frames) {
  if (failure_) return std::unexpected(*failure_);
  if (flac_) {
    // What is left to encode once the samples are all in: shown as encoding.
    finishing_ = true;
    if (progress_) {
      progress_->enter(LanePhase::Encoding, frames);
      progress_->advance(frames_written_);
    }
    auto encoded = flac_->finish();
    if (!encoded)
      return std::unexpected(ProxyWriteError{write_failed_ ? ProxyWriteError::Cause::Cache : ProxyWriteError::Cause::Encoder,
                                             encoded.error()});
  } else {
    auto header = wav_->header();
    if (!header) return std::unexpected(ProxyWriteError{ProxyWriteError::Cause::Encoder, "wav finalize: " + header.error()});
    if (auto at = file_->writeAt(0, *header); !at) return std::unexpected(ProxyWriteError{ProxyWriteError::Cause::Cache, at.error()});
    // The checksums first: a proxy without them is never trusted, while
    // checksums left without their proxy are of this content all the same.
    auto blocks = std::make_shared<const BlockChecksums>(std::move(wav_checksums_).finish());
    if (auto written = writeChecksumsFile(cache_, sha256_, *blocks); !written)
      return std::unexpected(ProxyWriteError{ProxyWriteError::Cause::Cache, written.error()});
    proxy_.blocks = std::move(blocks);
  }
  if (auto committed = file_->commit(proxy_.path); !committed)
    return std::unexpected(ProxyWriteError{ProxyWriteError::Cause::Cache, committed.error()});
  return proxy_;
}

}  // namespace qm
