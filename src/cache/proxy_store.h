#pragma once
// The cache's side of lane loading: whether a cached proxy can be trusted for
// facts known beforehand, reusing it, and writing a fresh one from decoded
// audio without holding the encoded stream whole.
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <optional>
#include <string>

#include "audio/decoded_audio.h"
#include "audio/load_progress.h"
#include "cache/block_checksums.h"
#include "cache/facts_file.h"
#include "cache/proxy_cache.h"
#include "audio/flac_encoder.h"
#include "audio/wav_writer.h"
#include "common/file_io.h"

namespace qm {

class WorkPool;

// The cache directory joined with "{sha256}.{flac|wav}".
std::filesystem::path proxyPath(const ProxyCache& cache, const std::string& sha256, ProxyKind kind);

// The identity of the regular file under the proxy's name when its header
// (FLAC STREAMINFO rate, channels, bits and total samples; the WAV proxy's
// 68 bytes and data size) is what audio with `facts` encodes to; nullopt when
// there is none, or something else is there.
std::optional<ProxyIdentity> inspectProxy(const ProxyCache& cache, const std::string& sha256, const LaneFacts& facts);

// The cached proxy, when its header agrees with `facts`, its identity
// (length, and STREAMINFO's MD5 or the WAV data size) is the one `facts`
// recorded when it was written and, for a WAV proxy, its block checksums are
// there, whole and of this content: a proxy cut short, damaged in its header
// or put there for another content is not trusted. nullopt otherwise.
std::optional<PlaybackProxy> trustedProxy(const ProxyCache& cache, const std::string& sha256, const LaneFacts& facts);

// Whether a proxy of this identity holds the samples whose MD5 (RFC 9639
// 8.2, hexadecimal) is `samples_md5`; a WAV proxy, which carries none, is
// judged by its header and size alone.
bool proxyHoldsSamples(const ProxyIdentity& identity, ProxyKind kind, const std::string& samples_md5);

// `proxy`, a trusted one, with its access time and those of its facts and
// checksums files refreshed so that pruning keeps the entry longest. Failures
// to refresh are ignored.
PlaybackProxy reuseProxy(const ProxyCache& cache, const std::string& sha256, PlaybackProxy proxy);

// Withdraws the cache's trust in a proxy found damaged while it was served:
// the facts beside it are removed (at once, by one unlink), so that the next
// launch of its content decodes it and encodes the proxy afresh, while this
// one goes on answering that the copy is damaged. Safe from any thread;
// failures are ignored (the facts may already be gone).
void distrustProxy(const PlaybackProxy& proxy);

// Why a proxy could not be written: the encoder refused the audio, or the
// cache could not take the file (the operating system's error text).
struct ProxyWriteError {
  enum class Cause { Encoder, Cache };
  Cause cause = Cause::Cache;
  std::string text;
};

// Writes a lane's proxy into the cache as its samples are decoded: FLAC runs
// are encoded on `pool` and written as they complete, WAV samples as they
// come (and their block checksums with them), into an exclusive temporary.
// Nothing takes the proxy's name until commit(); the temporary is gone after
// a failure or without a commit.
class ProxyWriter final : public SampleSink {
 public:
  // `progress` (optional) shows the encoding that remains once the samples are in.
  ProxyWriter(const ProxyCache& cache, std::string sha256, WorkPool& pool, LaneProgress* progress);
  ~ProxyWriter() override;

  void begin(const DecodedAudio& format, std::uint64_t expected_samples) override;
  void add(std::span<const std::int32_t> samples) override;

  // Completes the file of `frames` frames (the FLAC header last), flushes it
  // and renames it into place, a WAV proxy's checksums file first. The proxy
  // returned carries its checksums but not yet its identity.
  std::expected<PlaybackProxy, ProxyWriteError> commit(std::uint64_t frames);

 private:
  const ProxyCache& cache_;
  std::string sha256_;
  WorkPool& pool_;
  LaneProgress* progress_;
  PlaybackProxy proxy_;
  std::optional<TemporaryFile> file_;
  std::unique_ptr<FlacStreamEncoder> flac_;
  std::optional<WavWriter> wav_;
  std::uint64_t wav_offset_ = 0;
  BlockChecksummer wav_checksums_;
  std::uint64_t frames_written_ = 0;
  bool finishing_ = false;
  bool write_failed_ = false;
  std::optional<ProxyWriteError> failure_;
};

}  // namespace qm
