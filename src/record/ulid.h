#pragma once
// Record identifiers: ULIDs of 48 bits of Unix milliseconds followed by 80
// random bits, written in Crockford's base-32 alphabet.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qm {

// 26 characters for the 128-bit number (milliseconds mod 2^48) << 80 | random,
// where `random` is 10 bytes read big-endian.
std::string formatUlid(std::uint64_t milliseconds, std::string_view random);

// A ULID for `now` (0 ms before the epoch) with 10 bytes of OS randomness; on
// failure the randomness source's error text.
std::expected<std::string, std::string> newUlid(std::chrono::system_clock::time_point now);

}  // namespace qm
