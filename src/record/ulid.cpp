/*
 * Builds 26-character ULID strings. The low 48 bits of a millisecond count and 10 random bytes
 * form one 128-bit big-endian number. That number is cut into 5-bit groups and spelled with a
 * 32-symbol alphabet. newUlid supplies the clock reading and OS randomness to formatUlid.
 */
#include "record/ulid.h"

#include <array>
#include <cassert>

#include "common/os_random.h"

namespace qm {
namespace {
constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t kRandomBytes = 10;
constexpr std::size_t kLength = 26;
}  // namespace

std::string formatUlid(std::uint64_t milliseconds, std::string_view random) {
  assert(random.size() == kRandomBytes);
  // The 128-bit number as 16 big-endian bytes.
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < 6; ++i)
    bytes[i] = static_cast<unsigned char>(milliseconds >> (8 * (5 - i)));
  for (std::size_t i = 0; i < kRandomBytes; ++i)
    bytes[6 + i] = static_cast<unsigned char>(random[i]);
  const auto bit = [&](std::size_t from_least) {
    // Big-endian storage puts bit 0 in bytes[15], so bits count down from the last byte; indices
    // 128 and up read as 0.
    return from_least < 128 ? (bytes[15 - from_least / 8] >> (from_least % 8)) & 1 : 0;
  };
  // Five bits per character from the least significant end; the first
  // character carries only the top three bits.
  std::string out(kLength, '0');
  for (std::size_t c = 0; c < kLength; ++c) {
    // For c = 0, low is 125, so bits 125–129 are read, and bits 128–129 come out as 0 from bit().
    std::size_t low = 5 * (kLength - 1 - c);
    unsigned value = 0;
    for (std::size_t b = 0; b < 5; ++b) value |= static_cast<unsigned>(bit(low + b)) << b;
    out[c] = kCrockford[value];
  }
  return out;
}

std::expected<std::string, std::string> newUlid(std::chrono::system_clock::time_point now) {
  auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::uint64_t milliseconds = since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
  auto random = randomBytes(kRandomBytes);
  if (!random) return std::unexpected(random.error());
  return formatUlid(milliseconds, *random);
}

}  // namespace qm
