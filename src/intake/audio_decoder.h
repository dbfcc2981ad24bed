#pragma once
// What the container readers share: the track a container declares and the
// checks every track passes before its first sample is decoded.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "intake/intake.h"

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

// The arithmetic right shift that takes a full-scale 32-bit sample to `bits`.
inline int sampleShift(const DecodedAudio& audio) { return 32 - static_cast<int>(audio.bits); }

}  // namespace qm
