#pragma once
// One lane as the sample pages serve it: its playback proxy's descriptor and
// format, and the rate and length it is served at. Pages are decoded from the
// proxy on every request; nothing is kept between requests.
#include <cstdint>
#include <expected>

#include "cache/block_checksums.h"
#include "cache/proxy_cache.h"

namespace qm {

// How the samples of a page are written: the source's integers (in the signed
// range of the bits served, see Depth) when the lane plays at its own rate,
// or floats scaled to ±1 when it is resampled.
enum class SampleFormat { S16, S32, F32 };

// "s16", "s32" or "f32".
const char* sampleFormatName(SampleFormat format);

// Bytes per sample of `format`.
std::uint32_t sampleBytes(SampleFormat format);

// A proxy whose header contradicts its lane, that is not the file the launch
// vouched for (another length, MD5 or data size), whose frames fail their CRC
// or lose sync, whose WAV blocks fail theirs, or that holds fewer frames than
// it claims.
struct PlaybackDamaged {};

// What the session knows of a lane, from its facts.
struct LaneShape {
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Whether a lane's pages show its own bit depth, or one depth that every
// concealed lane shares: in a blind session the depth of A and B would tell
// them apart, so both are served at 24 bits, values shifted up (exactly the
// same after scaling by 2^(bits - 1)).
enum class Depth { Own, Concealed };

struct ServedLane {
  int fd = -1;  // borrowed: the proxy, opened by the caller as a regular file
  std::uint64_t file_size = 0;
  ProxyKind kind = ProxyKind::Flac;
  const BlockChecksums* blocks = nullptr;  // borrowed, WAV only: never null for one
  LaneShape source;
  std::uint32_t bits = 0;        // the proxy's bits per sample, 8..24
  std::uint32_t served_bits = 0;  // the depth the pages show: `bits`, or 24 when concealed
  std::uint32_t block_size = 0;  // FLAC: samples per frame but the last; 0 when frames vary
  std::uint32_t served_rate = 0;
  std::uint64_t served_frames = 0;
  SampleFormat format = SampleFormat::S16;

  bool resampled() const { return served_rate != source.sample_rate; }
};

// Reads the proxy's header from `fd` (of `file_size` bytes) and checks it
// against `lane` and the file is `proxy` as the launch vouched for it: its
// length, and STREAMINFO's MD5 or the WAV data size with checksums covering
// it (the WAV blocks themselves are checked as pages read them). A lane at
// another rate than `session_rate` is served resampled to it. `proxy` must
// outlive the lane. Failure: the proxy is damaged.
std::expected<ServedLane, PlaybackDamaged> openServedLane(int fd, std::uint64_t file_size, const PlaybackProxy& proxy,
                                                          const LaneShape& lane, std::uint32_t session_rate,
                                                          Depth depth = Depth::Own);

// ceil(frames × to_rate / from_rate) without overflow; the length of a lane of
// `frames` at `from_rate` once resampled to `to_rate`.
std::uint64_t framesAtRate(std::uint64_t frames, std::uint32_t from_rate, std::uint32_t to_rate);

}  // namespace qm
