#pragma once
#include <string>
#include <string_view>

namespace qm {
// SHA-256 of `bytes` as 64 lowercase hexadecimal digits (OpenSSL EVP, which
// uses the CPU's SHA extensions where present).
std::string sha256Hex(std::string_view bytes);
}  // namespace qm
