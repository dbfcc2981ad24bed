/*
 * Runs the program's incremental audio stages over one whole DecodedAudio held in memory, so tests
 * can call each stage with a single value. Decoding collects every sample into one buffer, and the
 * other stages each take the whole sample vector in one call and then finish. The FLAC encoder,
 * the MD5, the proxy writer and the downmixer get wholeFrames, so a trailing partial frame never
 * reaches them. produceProxy reuses a cached proxy only after it passes inspection and otherwise
 * writes a new one through ProxyWriter. Running out of memory while decoding or writing a proxy
 * comes back as an error value.
 */
#include "whole_lane.h"

#include <new>
#include <span>
#include <utility>

#include "analysis/loudness_meter.h"
#include "audio/audio_decoder.h"
#include "audio/flac_encoder.h"
#include "audio/lane_input.h"
#include "audio/flac_streaminfo.h"
#include "audio/media_stream.h"
#include "audio/riff_layout.h"
#include "audio/wav_writer.h"
#include "cache/block_checksums.h"
#include "cache/facts_file.h"
#include "cache/proxy_store.h"
#include "common/os_random.h"
#include "common/work_pool.h"
#include "intake/lane_loader.h"

namespace qm {
namespace {

// Keeps every sample.
class CollectedAudio final : public SampleSink {
 public:
  // The decoder hands over its format first: the copy supplies the format fields, and reserving
  // expected_samples avoids regrowth as blocks arrive.
  void begin(const DecodedAudio& format, std::uint64_t expected_samples) override {
    audio_ = format;
    audio_.samples.reserve(static_cast<std::size_t>(expected_samples));
  }
  void add(std::span<const std::int32_t> samples) override {
    audio_.samples.insert(audio_.samples.end(), samples.begin(), samples.end());
  }
  DecodedAudio& audio() { return audio_; }

 private:
  DecodedAudio audio_;
};

std::span<const std::int32_t> wholeFrames(const DecodedAudio& audio) {
  // Trims a trailing partial frame: 7 samples in 2 channels give the first 6, and zero channels
  // give an empty span.
  return std::span(audio.samples).first(audio.channels == 0 ? 0 : audio.samples.size() / audio.channels * audio.channels);
}

// Errors are prefixed with the stage that failed.
std::expected<std::string, std::string> encodeWav(const DecodedAudio& audio) {
  auto writer = WavWriter::create(audio.sample_rate, audio.channels, audio.bits);
  if (!writer) return std::unexpected("wav writer: " + writer.error());
  if (auto written = writer->writeSamples(audio.samples); !written)
    return std::unexpected("wav sample: " + written.error());
  auto bytes = std::move(*writer).finalize();
  if (!bytes) return std::unexpected("wav finalize: " + bytes.error());
  return bytes;
}

}  // namespace

std::expected<DecodedAudio, std::string> decodeAudio(MediaStream& stream) {
  CollectedAudio collected;
  if (auto decoded = decodeAudio(stream, collected); !decoded) return std::unexpected(decoded.error());
  return std::move(collected.audio());
}

std::expected<DecodedAudio, std::string> decodeAudio(const std::filesystem::path& path) {
  try {
    auto input = LaneInput::open(path);
    if (!input) return std::unexpected(input.error());
    auto stream = input->stream();
    return decodeAudio(stream);
  } catch (const std::bad_alloc&) {
    return std::unexpected(notEnoughMemory(0));
  }
}

std::expected<std::string, std::string> encodeFlac(const DecodedAudio& audio, unsigned workers) {
  // The calling thread waits for the runs in order and so works as one of
  // the workers.
  WorkPool pool(std::max(workers, 1u) - 1);
  std::string stream;
  FlacStreamEncoder encoder(audio, pool, [&stream](std::uint64_t offset, std::string_view bytes) -> std::expected<void, std::string> {
    // The encoder may write at any offset, including back over bytes already written. The string
    // grows to offset + size when needed, and the range is then overwritten: for example, 4 bytes
    // at offset 8 of a 100-byte stream replace bytes 8 to 11.
    if (stream.size() < offset + bytes.size()) stream.resize(offset + bytes.size());
    stream.replace(offset, bytes.size(), bytes);
    return {};
  });
  encoder.add(wholeFrames(audio));
  auto encoded = encoder.finish();
  if (!encoded) return std::unexpected(encoded.error());
  return stream;
}

std::expected<std::string, std::string> samplesMd5Hex(const DecodedAudio& audio) {
  SamplesMd5 md5(audio.bits);
  md5.add(wholeFrames(audio));
  return md5.finishHex();
}

std::expected<std::string, std::string> encodeProxy(const DecodedAudio& audio, ProxyKind kind) {
  // FLAC proxies are encoded with the pool's default thread count.
  return kind == ProxyKind::Flac ? encodeFlac(audio, WorkPool::defaultThreads()) : encodeWav(audio);
}

PlaybackProxy vouchedProxy(const std::filesystem::path& path, ProxyKind kind, std::string_view bytes) {
  PlaybackProxy proxy{path, kind, {bytes.size(), {}, 0}, nullptr};
  if (kind == ProxyKind::Flac) {
    // A FLAC proxy takes its MD5 from STREAMINFO; if the header cannot be parsed, the MD5 stays
    // empty.
    if (auto info = parseStreamInfoHeader(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())))
      proxy.identity.md5 = toHex(std::string_view(reinterpret_cast<const char*>(info->md5.data()), info->md5.size()));
    return proxy;
  }
  // For WAV the payload is everything past kWavHeaderBytes (nothing if the bytes are shorter), and
  // the block checksums cover only that payload.
  const std::string_view data = bytes.substr(std::min(bytes.size(), kWavHeaderBytes));
  proxy.identity.data_bytes = data.size();
  proxy.blocks = std::make_shared<const BlockChecksums>(
      checksumsOf(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size())));
  return proxy;
}

std::expected<PlaybackProxy, std::string> produceProxy(const ProxyCache& cache, const std::string& sha256,
                                                       const DecodedAudio& audio) {
  // An entry is reused only when it is a regular file that starts as this
  // lane's proxy would and whose MD5 is that of these samples (a WAV proxy:
  // whose checksums are there): a link, a FIFO, a device, a truncated or
  // foreign file under the name is replaced, so that the server is never
  // handed one.
  LaneFacts facts = factsOf(audio);
  if (auto identity = inspectProxy(cache, sha256, facts)) {
    facts.proxy = *identity;
    // Only a FLAC proxy needs the samples' MD5. For WAV, md5 is a default-constructed expected,
    // which holds a value, so the check goes on to proxyHoldsSamples.
    auto md5 = facts.proxy_kind == ProxyKind::Flac ? samplesMd5Hex(audio) : std::expected<std::string, std::string>();
    if (md5 && proxyHoldsSamples(*identity, facts.proxy_kind, *md5)) {
      if (auto trusted = trustedProxy(cache, sha256, facts)) return reuseProxy(cache, sha256, *trusted);
    }
  }
  try {
    WorkPool pool(WorkPool::defaultThreads());
    ProxyWriter writer(cache, sha256, pool, nullptr);
    writer.begin(audio, audio.samples.size());
    writer.add(wholeFrames(audio));
    auto written = writer.commit(facts.frames);
    if (!written) return std::unexpected(written.error().text);
    // The identity is read back from the written file, so the returned identity is what
    // inspectProxy reports for the file on disk.
    if (auto identity = inspectProxy(cache, sha256, facts)) written->identity = *identity;
    return *written;
  } catch (const std::bad_alloc&) {
    // Running out of memory while writing becomes an error that carries the frame count.
    return std::unexpected(notEnoughMemory(facts.frames));
  }
}

std::expected<double, std::string> measureIntegratedLoudness(const DecodedAudio& audio) {
  LoudnessMeter meter(audio.channels, audio.sample_rate, audio.layout, audio.bits);
  // The meter gets every sample, including any trailing partial frame.
  meter.add(audio.samples);
  return meter.finish();
}

UninitialisedVector<std::int16_t> monoDownmix(const DecodedAudio& audio) {
  if (audio.channels == 0) return {};
  // Sized for whole frames only, which matches what wholeFrames passes in.
  MonoDownmixer downmixer(audio.channels, audio.samples.size() / audio.channels);
  downmixer.add(wholeFrames(audio));
  return downmixer.take();
}

AlignmentEstimate estimateAlignment(const AlignmentLane& lane, const AlignmentLane& reference) {
  // A batch of one pair; its single estimate is returned.
  return estimateAlignments({{lane, reference}}).front();
}

std::expected<LoadedLane, LaunchError> loadLane(const std::string& label, const LaneSpec& lane_spec,
                                                const ProxyCache& cache, AudioRoutes& routes,
                                                LoudnessMatching loudness, Blindness blind) {
  // A batch of one request; the first loaded lane is moved out of the result.
  auto loaded = loadLanes({LaneRequest{label, lane_spec, blind}}, {}, cache, routes, loudness, nullptr);
  if (!loaded) return std::unexpected(loaded.error());
  return std::move(loaded->lanes.front());
}

}  // namespace qm
