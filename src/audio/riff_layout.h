#pragma once
// The RIFF/WAVE file the WAV writer makes and a cached WAV proxy is judged by:
// "RIFF", its size, "WAVE", a 40-byte WAVE_FORMAT_EXTENSIBLE fmt chunk, then
// the data chunk's header, all little-endian.
#include <cstddef>
#include <cstdint>

namespace qm {

inline constexpr std::size_t kWavHeaderBytes = 68;
inline constexpr std::size_t kRiffSizeOffset = 4;
inline constexpr std::size_t kDataSizeOffset = 64;
// The RIFF size counts what follows its own field: the header's remaining
// bytes and the data.
inline constexpr std::uint32_t kRiffSizeBeyondData = kWavHeaderBytes - 8;

}  // namespace qm
