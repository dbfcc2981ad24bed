#pragma once
// Integers in byte buffers, whatever the host's own order: little-endian as
// RIFF/WAVE stores them and as sample pages are served, big-endian as FLAC
// stores them.
#include <cstdint>
#include <string>

namespace qm {

inline std::uint32_t readLe16(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

inline std::uint32_t readLe32(const unsigned char* p) {
  return readLe16(p) | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The low `bytes` bytes of `value`, least significant first, written at `out`.
inline void writeLe(unsigned char* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The `bytes` bytes at `p` (at most 8), most significant first.
inline std::uint64_t readBe(const unsigned char* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

}  // namespace qm
