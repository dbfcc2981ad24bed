#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace qm {
// SHA-256 of `bytes` as 64 lowercase hexadecimal digits (OpenSSL EVP, which
// uses the CPU's SHA extensions where present).
std::string sha256Hex(std::string_view bytes);

// The same digest over data that arrives in pieces, so a large file can be
// hashed without holding it whole.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  std::string finishHex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};
}  // namespace qm
