#pragma once
// What the container readers share: the track a container declares and the
// checks every track passes before its first sample is decoded.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "intake/intake.h"
#include "intake/media_stream.h"

namespace qm {

struct AudioTrack {
  std::uint32_t sample_rate = 0;  // 0: the container declares none
  std::uint32_t layout = 0;       // channel positions, numbered as in DecodedAudio
  std::optional<std::uint32_t> bits_per_sample;
};

// A DecodedAudio with the track's layout, rate, channel count and `bits`
// (declared bits clamped to 8..24, 24 when none) and no samples yet. Fails with
// "unknown sample rate" or "no channels".
std::expected<DecodedAudio, std::string> prepareDecodedAudio(const AudioTrack& track);

// Decodes the WAV or FLAC stream that starts at the stream's position (after
// any ID3v2 tags). Failure: the reason text. An allocation failure while
// decoding is the reason "not enough memory ({n} frames decoded)".
std::expected<DecodedAudio, std::string> decodeAudio(MediaStream& stream);

// "not enough memory ({frames} frames decoded)".
std::string notEnoughMemory(std::uint64_t frames);

// Asks the kernel to back a freshly reserved sample buffer with huge pages:
// an hour of stereo is over a gigabyte, and faulting it in 4 KiB at a time
// costs seconds of system time. Only a hint; nothing fails without it.
void preferHugePages(const UninitialisedVector<std::int32_t>& samples);

// The arithmetic right shift that takes a full-scale 32-bit sample to `bits`.
inline int sampleShift(const DecodedAudio& audio) { return 32 - static_cast<int>(audio.bits); }

}  // namespace qm
