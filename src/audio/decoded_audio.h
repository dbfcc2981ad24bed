#pragma once
// The vocabulary every audio reader and writer shares: decoded samples, the
// track a container declares, and the failure text for running out of memory.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "common/uninitialised.h"

namespace qm {

// Interleaved samples within the signed range of `bits` (8..24).
struct DecodedAudio {
  UninitialisedVector<std::int32_t> samples;
  std::uint32_t layout = 0;  // channel-position bit mask; channel i = i-th lowest set bit
  std::uint32_t sample_rate = 0;
  std::uint32_t bits = 24;
  std::uint16_t channels = 0;
};

struct AudioTrack {
  std::uint32_t sample_rate = 0;  // 0: the container declares none
  std::uint32_t layout = 0;       // channel positions, numbered as in DecodedAudio
  std::optional<std::uint32_t> bits_per_sample;
};

// Receives a lane's samples as they are decoded, a block of whole frames at a
// time, so that nothing needs the whole lane's samples at once. Called on the
// decoding thread; may throw std::bad_alloc, which the readers report as
// "not enough memory ({n} frames decoded)".
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  // Once, before the first block: the stream's format (a DecodedAudio without
  // samples) and how many samples the container declares, bounded by what the
  // file could hold (0 when unknown); only a hint.
  virtual void begin(const DecodedAudio& format, std::uint64_t expected_samples) = 0;
  // Interleaved samples of whole frames within the signed range of `bits`.
  virtual void add(std::span<const std::int32_t> samples) = 0;
};

// A DecodedAudio with the track's layout, rate, channel count and `bits`
// (declared bits clamped to 8..24, 24 when none) and no samples yet. Fails with
// "unknown sample rate" or "no channels".
std::expected<DecodedAudio, std::string> prepareDecodedAudio(const AudioTrack& track);

// "not enough memory ({frames} frames decoded)".
std::string notEnoughMemory(std::uint64_t frames);

// Asks the kernel to back a freshly reserved sample buffer with huge pages:
// an hour of stereo is over a gigabyte, and faulting it in 4 KiB at a time
// costs seconds of system time. Only a hint; nothing fails without it.
void preferHugePages(const UninitialisedVector<std::int32_t>& samples);

// A length or offset in frames as milliseconds at `sample_rate`, in double
// precision; 0 when the rate is 0.
inline double framesToMs(double frames, std::uint32_t sample_rate) {
  return sample_rate == 0 ? 0.0 : frames * 1000.0 / sample_rate;
}

// The arithmetic right shift that takes a full-scale 32-bit sample to `bits`.
inline int sampleShift(const DecodedAudio& audio) { return 32 - static_cast<int>(audio.bits); }

}  // namespace qm
