#pragma once
// The CRC-32 of every 64 KiB block of a WAV proxy's data chunk, kept beside
// the proxy as "{sha256}.crc". A WAV carries no checksum of its own, and
// hashing a whole proxy when it is opened would read gigabytes for a long lane
// of many channels, so each page checks only the blocks it reads: a proxy
// swapped for another content's or with a flipped bit is never served.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache/proxy_cache.h"

namespace qm {

// 64 KiB: a page of 65,536 frames of ten 24-bit channels (30 blocks' worth)
// reads at most two blocks' worth beyond it, and the largest data chunk a WAV
// proxy can have (4 GiB) needs 256 KiB of checksums.
inline constexpr std::uint32_t kChecksumBlockBytes = 64 * 1024;

struct BlockChecksums {
  std::uint64_t covered_bytes = 0;
  // CRC-32 (as in gzip and PNG) of each block, the last one possibly short.
  std::vector<std::uint32_t> crcs;
  bool operator==(const BlockChecksums&) const = default;
};

// Checksums of bytes given in order, in pieces of any size.
class BlockChecksummer {
 public:
  void add(std::span<const unsigned char> bytes);
  BlockChecksums finish() &&;

 private:
  BlockChecksums sums_;
  std::uint32_t running_ = 0;
  std::uint32_t in_block_ = 0;
};

// The checksums of `bytes` whole.
BlockChecksums checksumsOf(std::span<const unsigned char> bytes);

// Whether `bytes` are block `index` as it was written: the whole block, or
// what the covered length leaves of the last one.
bool blockMatches(const BlockChecksums& sums, std::uint64_t index, std::span<const unsigned char> bytes);

// "{sha256}.crc".
std::string checksumsFileName(const std::string& sha256);

// The file's bytes, little-endian: "QMBLKCRC", the version (4 bytes), the
// block size (4), the covered length (8), one CRC per block (4 each), then
// the 64 hexadecimal digits of the cache's checksum (contentChecksum, keyed
// by `sha256`) of everything before them.
std::string serializeChecksums(const std::string& sha256, const BlockChecksums& sums);

// The checksums in `bytes`, or why they cannot be trusted: not this layout,
// another version or block size, a count of CRCs that is not the covered
// length's, or a checksum that does not match (damage, or another content's
// file put in this one's place).
std::expected<BlockChecksums, std::string> parseChecksums(std::string_view bytes, const std::string& sha256);

// Reads "{sha256}.crc" from the cache, a regular file only and no longer than
// checksums of `covered_bytes` take; they must cover exactly that many bytes.
// Failure: a reason text.
std::expected<BlockChecksums, std::string> readChecksumsFile(const ProxyCache& cache, const std::string& sha256,
                                                             std::uint64_t covered_bytes);

// Writes the file whole or not at all, as the facts are written: an
// exclusive, non-following temporary, fsync'd and renamed into place.
// Failure: the OS error text.
std::expected<void, std::string> writeChecksumsFile(const ProxyCache& cache, const std::string& sha256,
                                                    const BlockChecksums& sums);

}  // namespace qm
