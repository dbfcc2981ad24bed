#pragma once
// The head of every FLAC stream the program writes (RFC 9639 8.1, 8.2): "fLaC",
// the header of a STREAMINFO block that is the last metadata block, then the
// block's 34 bytes. Proxies are written with it, recognised by it in the
// cache, and a damaged stream's frames are decoded again behind it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qm {

inline constexpr std::size_t kStreamInfoHeaderBytes = 4 + 4 + 34;

// STREAMINFO's total sample count has 36 bits; longer streams write 0, unknown.
inline constexpr std::uint64_t kMaxStreamInfoFrames = (std::uint64_t{1} << 36) - 1;

struct StreamInfo {
  std::uint32_t min_block_size = 0;
  std::uint32_t max_block_size = 0;
  std::uint32_t min_frame_bytes = 0;  // 0: unknown
  std::uint32_t max_frame_bytes = 0;  // 0: unknown
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bits = 0;
  std::uint64_t frames = 0;  // 0: unknown
  std::array<std::uint8_t, 16> md5{};
};

// The kStreamInfoHeaderBytes bytes; a length beyond 36 bits is written as unknown.
std::string streamInfoHeader(const StreamInfo& info);

// What the first kStreamInfoHeaderBytes of `head` declare, or nullopt when
// they are not "fLaC" followed by a 34-byte STREAMINFO block.
std::optional<StreamInfo> parseStreamInfoHeader(std::span<const std::uint8_t> head);

}  // namespace qm
