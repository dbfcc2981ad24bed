/*
 * Computes a CRC-32 for each fixed-size block of a byte stream, checks one block against its
 * stored CRC, and keeps the list in a small file sealed with the cache's keyed checksum.
 * BlockChecksummer carries a running CRC and the fill of the current block across add calls, so
 * bytes may arrive in pieces of any size. finish closes a short last block. serializeChecksums and
 * parseChecksums are inverses over one layout, and the read and write functions place that layout
 * in the cache directory under the content's digest.
 */
#include "cache/block_checksums.h"

#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "audio/media_stream.h"
#include "cache/facts_file.h"
#include "cache/proxy_names.h"
#include "common/byte_order.h"
#include "common/file_io.h"
#include "common/text.h"

namespace qm {
namespace {

constexpr std::string_view kMagic = "QMBLKCRC";
// Raised whenever the layout or the meaning of a checksum changes.
constexpr std::uint32_t kChecksumsVersion = 1;
// Magic, version, block size and covered length: 8 + 4 + 4 + 8 = 24 bytes before the CRCs.
constexpr std::size_t kHeadBytes = 8 + 4 + 4 + 8;
// The 64 hexadecimal digits of contentChecksum.
constexpr std::size_t kTrailerBytes = 64;

// Rounds blocks up: 65536 bytes are one block, 65537 are two, and zero bytes are none.
std::uint64_t blocksFor(std::uint64_t covered_bytes) {
  return covered_bytes / kChecksumBlockBytes + (covered_bytes % kChecksumBlockBytes != 0);
}

// running chains the pieces of one block: 0 starts a block, and passing the previous result
// continues the CRC over the next bytes.
std::uint32_t crcOf(std::uint32_t running, std::span<const unsigned char> bytes) {
  // libdeflate's CRC-32 folds with carry-less multiplication where the
  // processor has it: about 2.5 GB/s here, where zlib's gives 1.
  return libdeflate_crc32(running, bytes.data(), bytes.size());
}

// Low byte first; the char cast keeps the low eight bits of each shifted value.
void appendLe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The low 32-bit word is at p and the high word at p + 4.
std::uint64_t readLe64(const unsigned char* p) {
  return readLe32(p) | (std::uint64_t{readLe32(p + 4)} << 32);
}

}  // namespace

void BlockChecksummer::add(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    // Takes at most what is left of the current block. With 65000 bytes already in it, a piece of
    // 777 gives 536 bytes to close the block and 241 to start the next.
    const std::size_t take = std::min<std::size_t>(bytes.size(), kChecksumBlockBytes - in_block_);
    running_ = crcOf(running_, bytes.first(take));
    in_block_ += static_cast<std::uint32_t>(take);
    sums_.covered_bytes += take;
    bytes = bytes.subspan(take);
    // A full block's CRC is recorded and the running value reset, so the next byte starts a fresh
    // CRC.
    if (in_block_ == kChecksumBlockBytes) {
      sums_.crcs.push_back(running_);
      running_ = 0;
      in_block_ = 0;
    }
  }
}

BlockChecksums BlockChecksummer::finish() && {
  // A partly filled last block gets its CRC too; if no bytes were added at all, crcs stays empty.
  if (in_block_ != 0) sums_.crcs.push_back(running_);
  return std::move(sums_);
}

BlockChecksums checksumsOf(std::span<const unsigned char> bytes) {
  BlockChecksummer summer;
  summer.add(bytes);
  return std::move(summer).finish();
}

bool blockMatches(const BlockChecksums& sums, std::uint64_t index, std::span<const unsigned char> bytes) {
  // This also refuses every index when no bytes were covered.
  if (index >= sums.crcs.size()) return false;
  const std::uint64_t start = index * kChecksumBlockBytes;
  // The last block may be short. When 2 × 65536 + 100 bytes are covered, block 2 starts at 131072
  // and is 100 bytes long.
  const std::uint64_t length = std::min<std::uint64_t>(kChecksumBlockBytes, sums.covered_bytes - start);
  // The length is compared first, so a truncated or over-long read fails without its CRC being
  // computed.
  return bytes.size() == length && crcOf(0, bytes) == sums.crcs[index];
}

std::string checksumsFileName(const std::string& sha256) { return sha256 + ".crc"; }

std::string serializeChecksums(const std::string& sha256, const BlockChecksums& sums) {
  std::string out(kMagic);
  appendLe(out, kChecksumsVersion, 4);
  appendLe(out, kChecksumBlockBytes, 4);
  appendLe(out, sums.covered_bytes, 8);
  for (std::uint32_t crc : sums.crcs) appendLe(out, crc, 4);
  // The keyed checksum covers the head and every CRC. Changing any of them, or putting the file
  // under another digest's name, makes it fail on parse.
  out += contentChecksum(sha256, out);
  return out;
}

std::expected<BlockChecksums, std::string> parseChecksums(std::string_view bytes, const std::string& sha256) {
  // Anything shorter than a head and a trailer cannot hold even zero CRCs.
  if (bytes.size() < kHeadBytes + kTrailerBytes || bytes.substr(0, kMagic.size()) != kMagic)
    return std::unexpected(std::string("not a checksums file"));
  const std::string_view body = bytes.substr(0, bytes.size() - kTrailerBytes);
  const std::string expected = contentChecksum(sha256, body);
  // The trailer is checked before any field is believed. An empty expected value, which
  // contentChecksum returns when the HMAC fails, is refused rather than compared.
  if (expected.empty() || bytes.substr(body.size()) != expected) return std::unexpected(std::string("checksum mismatch"));
  const auto* head = reinterpret_cast<const unsigned char*>(bytes.data());
  if (readLe32(head + 8) != kChecksumsVersion) return std::unexpected(std::string("unknown version"));
  if (readLe32(head + 12) != kChecksumBlockBytes) return std::unexpected(std::string("another block size"));
  BlockChecksums sums;
  sums.covered_bytes = readLe64(head + 16);
  // body holds at least the 24 head bytes, as the size check above ensures; whatever follows them
  // must be whole 4-byte CRCs.
  const std::size_t count = (body.size() - kHeadBytes) / 4;
  // The count must be the covered length's: four CRCs need covered_bytes between 3 × 65536 + 1 and
  // 4 × 65536.
  if ((body.size() - kHeadBytes) % 4 != 0 || count != blocksFor(sums.covered_bytes))
    return std::unexpected(std::string("contradictory length"));
  sums.crcs.resize(count);
  for (std::size_t i = 0; i < count; ++i) sums.crcs[i] = readLe32(head + kHeadBytes + 4 * i);
  return sums;
}

std::expected<BlockChecksums, std::string> readChecksumsFile(const ProxyCache& cache, const std::string& sha256,
                                                             std::uint64_t covered_bytes) {
  // The file of a WAV proxy's size: its 32-bit data chunk caps the count.
  const std::uint64_t expected_size = kHeadBytes + 4 * blocksFor(covered_bytes) + kTrailerBytes;
  auto file = openRegularFile(cache.dir / checksumsFileName(sha256));
  if (!file) return std::unexpected(file.error().message());
  // The size is compared before reading, so a file with another block count is refused without
  // being read.
  if (file->size() != expected_size) return std::unexpected(std::string("another length"));
  std::string bytes(static_cast<std::size_t>(expected_size), '\0');
  // Reads the whole expected length from offset 0 of the descriptor that was already opened and
  // checked.
  auto got = MediaStream::overDescriptor(file->fd(), file->size())
                 .readAt(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
  if (!got) return std::unexpected(got.error());
  // Fewer bytes than the size reported when the file was opened.
  if (*got != bytes.size()) return std::unexpected(std::string("cut short"));
  auto sums = parseChecksums(bytes, sha256);
  // The size can match while the covered length differs when both lengths need the same number of
  // blocks, as 65537 and 65538 bytes do.
  if (sums && sums->covered_bytes != covered_bytes) return std::unexpected(std::string("another length"));
  return sums;
}

std::expected<void, std::string> writeChecksumsFile(const ProxyCache& cache, const std::string& sha256,
                                                    const BlockChecksums& sums) {
  const std::string name = checksumsFileName(sha256);
  const std::string bytes = serializeChecksums(sha256, sums);
  // The temporary's name is derived from the final name and this process's id.
  return writeThroughTemporary(cache.dir / proxyTemporaryName(name, ::getpid()), cache.dir / name,
                               [&bytes](int fd) -> std::expected<void, std::string> {
                                 if (auto all = writeAll(fd, bytes); !all) return std::unexpected(osErrorText(all.error()));
                                 return {};
                               });
}

}  // namespace qm
