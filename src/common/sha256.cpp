#include "common/sha256.h"

#include <openssl/evp.h>

#include <cassert>

#include "common/os_random.h"

namespace qm {
std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  int ok = EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  assert(ok == 1 && length == 32);
  (void)ok;
  return toHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}
}  // namespace qm
