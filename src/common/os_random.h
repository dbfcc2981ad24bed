#pragma once
// Every random value the program uses comes from /dev/urandom, opened for each
// draw and read for exactly the bytes needed; no user-space generator is seeded.
#include <cstddef>
#include <expected>
#include <string>

namespace qm {

// Reads exactly `count` bytes. On failure returns the operating system's error
// text (end of file before enough bytes counts as a failure).
std::expected<std::string, std::string> randomBytes(std::size_t count);

// 16 random bytes as 32 lowercase hexadecimal digits, in the order read.
std::expected<std::string, std::string> randomHexId();

// Lowercase hexadecimal, two digits per byte, high nibble first.
std::string toHex(std::string_view bytes);

// Path of the randomness device; tests point it elsewhere to simulate failure.
void setRandomDeviceForTesting(std::string path);

}  // namespace qm
