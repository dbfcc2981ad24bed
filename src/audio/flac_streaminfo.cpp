/*
 * Builds and parses the 42-byte head of a FLAC stream: the "fLaC" marker, a one-byte block flag
 * and type, a 3-byte length of 34, and the STREAMINFO fields at fixed big-endian offsets. The two
 * functions mirror each other field by field, so a StreamInfo written and parsed back comes out
 * the same. The exceptions are a frame count over 36 bits, which comes back as 0, and fields too
 * wide for their slots.
 */
#include "audio/flac_streaminfo.h"

#include <cstring>

#include "common/byte_order.h"

namespace qm {
namespace {

constexpr std::uint32_t kStreamInfoBytes = 34;
constexpr std::uint8_t kLastBlock = 0x80;
constexpr std::uint8_t kStreamInfoType = 0;

// Writes the low `bytes` bytes of `value`, most significant first. Higher bits are dropped, so
// putBe(out, 0x123456, 2) writes 0x34 0x56.
void putBe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string streamInfoHeader(const StreamInfo& info) {
  std::string out = "fLaC";
  out.reserve(kStreamInfoHeaderBytes);
  // The flag byte marks STREAMINFO as the last metadata block, so audio frames follow right after
  // the head.
  putBe(out, kLastBlock | kStreamInfoType, 1);
  putBe(out, kStreamInfoBytes, 3);
  putBe(out, info.min_block_size, 2);
  putBe(out, info.max_block_size, 2);
  putBe(out, info.min_frame_bytes, 3);
  putBe(out, info.max_frame_bytes, 3);
  // An over-long count is written as 0 rather than masked, so its high bits cannot spill into the
  // depth field.
  const std::uint64_t frames = info.frames > kMaxStreamInfoFrames ? 0 : info.frames;
  // Rate (20 bits), channels - 1 (3), bits - 1 (5) and the length (36) share 8 bytes.
  putBe(out,
        (std::uint64_t{info.sample_rate} << 44) | (std::uint64_t{info.channels - 1u} << 41) |
            (std::uint64_t{info.bits - 1u} << 36) | frames,
        8);
  // The 16 MD5 bytes fill offsets 26 through 41, ending the head at kStreamInfoHeaderBytes.
  out.append(reinterpret_cast<const char*>(info.md5.data()), info.md5.size());
  return out;
}

std::optional<StreamInfo> parseStreamInfoHeader(std::span<const std::uint8_t> head) {
  // The last-block flag is masked out before the type check, so a STREAMINFO followed by more
  // metadata blocks is accepted too. Any other first block, a length other than 34, a short input
  // or a missing marker gives nullopt.
  if (head.size() < kStreamInfoHeaderBytes || std::memcmp(head.data(), "fLaC", 4) != 0 ||
      (head[4] & ~kLastBlock) != kStreamInfoType || readBe(&head[5], 3) != kStreamInfoBytes)
    return std::nullopt;
  StreamInfo info;
  info.min_block_size = static_cast<std::uint32_t>(readBe(&head[8], 2));
  info.max_block_size = static_cast<std::uint32_t>(readBe(&head[10], 2));
  info.min_frame_bytes = static_cast<std::uint32_t>(readBe(&head[12], 3));
  info.max_frame_bytes = static_cast<std::uint32_t>(readBe(&head[15], 3));
  const std::uint64_t packed = readBe(&head[18], 8);
  // These shifts undo the packing in streamInfoHeader: the rate is the top 20 bits, and channels
  // and bits are stored minus one.
  info.sample_rate = static_cast<std::uint32_t>(packed >> 44);
  info.channels = static_cast<std::uint32_t>(((packed >> 41) & 0x7) + 1);
  info.bits = static_cast<std::uint32_t>(((packed >> 36) & 0x1F) + 1);
  // A count of 0 means the length is unknown.
  info.frames = packed & kMaxStreamInfoFrames;
  std::memcpy(info.md5.data(), &head[26], info.md5.size());
  return info;
}

}  // namespace qm
