/*
 * Hashes with OpenSSL's EVP SHA-256 behind a private context. Callers feed bytes with update and
 * read the digest once with finishHex; sha256Hex does both for a single buffer.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

#include <cassert>

#include "common/os_random.h"

namespace qm {

// Holds the EVP context, so destroying the Sha256 frees it.
struct Sha256::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  int ok = context_->md != nullptr && EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) == 1;
  assert(ok);
  (void)ok;
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

std::string Sha256::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md, digest, &length);
  // SHA-256 always yields 32 bytes, so the text is 64 hex digits.
  assert(length == 32);
  return toHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finishHex();
}

}  // namespace qm
