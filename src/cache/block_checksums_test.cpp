/*
 * Tests the block checksums. The CRCs must not depend on how the bytes are split across add calls,
 * and they must agree with a bitwise CRC-32. A block must match only its own exact bytes. The
 * serialized file must be refused with a specific reason for each kind of damage or contradiction.
 * Reading from the cache must accept only a regular file whose covered length is the one asked
 * for.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <span>

#include "cache/block_checksums.h"
#include "cache/facts_file.h"
#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A well-formed key of 64 lowercase hex digits; kOtherDigest is a second, different key, used to
// check a file against the wrong content.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kOtherDigest(64, 'f');

// The generator is seeded, so each case sees the same bytes on every run.
std::string noise(std::size_t bytes, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(bytes, '\0');
  for (auto& byte : out) byte = static_cast<char>(generator());
  return out;
}

// A byte view over the string's own storage, so the string must outlive the span.
std::span<const unsigned char> asBytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The CRC-32 of gzip and PNG, bit by bit: an independent check of the blocks'.
std::uint32_t slowCrc32(std::string_view bytes) {
  // Starts from all ones and inverts at the end, as the gzip and PNG CRC-32 does.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only then, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

TEST(BlockChecksums, OneCrcPerBlockHoweverTheBytesArrive) {
  constexpr std::size_t kBlock = kChecksumBlockBytes;
  struct Case {
    const char* name;
    std::size_t bytes;
    std::size_t piece;
  };
  // The sizes straddle the block boundary, and the pieces are both smaller and larger than a
  // block, so add must split and join bytes across blocks.
  const Case cases[] = {
      {"nothing", 0, 1},
      {"one byte", 1, 1},
      {"a block less one byte", kBlock - 1, 4096},
      {"one block", kBlock, kBlock},
      {"a block and a byte, in odd pieces", kBlock + 1, 777},
      {"three blocks and a bit, in pieces larger than a block", 3 * kBlock + 5, kBlock + 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The size also seeds the noise, so the cases differ in content.
    const std::string data = noise(c.bytes, static_cast<unsigned>(c.bytes));
    BlockChecksummer summer;
    // The last piece is shorter when the size is not a multiple of piece; for zero bytes add is
    // never called.
    for (std::size_t at = 0; at < data.size(); at += c.piece)
      summer.add(asBytes(std::string_view(data).substr(at, c.piece)));
    const BlockChecksums sums = std::move(summer).finish();
    EXPECT_EQ(sums, checksumsOf(asBytes(data)));
    EXPECT_EQ(sums.covered_bytes, data.size());
    // Ceiling division: 3 × 65536 + 5 bytes make 4 CRCs, and zero bytes make none.
    ASSERT_EQ(sums.crcs.size(), (data.size() + kBlock - 1) / kBlock);
    for (std::size_t i = 0; i < sums.crcs.size(); ++i) {
      // substr clips the last block to what is left, which is the same short length blockMatches
      // expects.
      const std::string_view block = std::string_view(data).substr(i * kBlock, kBlock);
      EXPECT_EQ(sums.crcs[i], slowCrc32(block));
      EXPECT_TRUE(blockMatches(sums, i, asBytes(block)));
    }
  }
}

TEST(BlockChecksums, ABlockMatchesOnlyAsWritten) {
  // Two full blocks and a last block of 100 bytes.
  const std::string data = noise(2 * kChecksumBlockBytes + 100, 3);
  const BlockChecksums sums = checksumsOf(asBytes(data));
  const std::string_view whole(data);
  std::string flipped(whole.substr(kChecksumBlockBytes, kChecksumBlockBytes));
  // Flips one bit (0x08) in the middle block, whose CRC must then differ.
  flipped[12345] = static_cast<char>(flipped[12345] ^ 0x08);
  struct Case {
    const char* name;
    std::uint64_t index;
    std::string bytes;
    bool matches;
  };
  // Cutting the last block short gives 99 bytes where 100 are covered, so it fails on length. The
  // block past the end uses index 3 when only 3 CRCs exist.
  const Case cases[] = {
      {"the middle block", 1, std::string(whole.substr(kChecksumBlockBytes, kChecksumBlockBytes)), true},
      {"the short last block", 2, std::string(whole.substr(2 * kChecksumBlockBytes)), true},
      {"one bit flipped", 1, flipped, false},
      {"another block's bytes", 0, std::string(whole.substr(kChecksumBlockBytes, kChecksumBlockBytes)), false},
      {"the last block cut short", 2, std::string(whole.substr(2 * kChecksumBlockBytes, 99)), false},
      {"a block past the end", 3, std::string(whole.substr(2 * kChecksumBlockBytes)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(blockMatches(sums, c.index, asBytes(c.bytes)), c.matches);
  }
}

TEST(BlockChecksums, TheFileIsTrustedOnlyAsWrittenForItsContent) {
  // 3 blocks and 7 bytes give 4 CRCs, so the file holds 24 head bytes, 16 CRC bytes and 64 trailer
  // digits.
  const BlockChecksums sums = checksumsOf(asBytes(noise(3 * kChecksumBlockBytes + 7, 4)));
  const std::string written = serializeChecksums(kDigest, sums);
  ASSERT_EQ(written.size(), 24u + 4 * 4 + 64);
  EXPECT_EQ(written.substr(0, 8), "QMBLKCRC");
  EXPECT_EQ(written.substr(written.size() - 64), contentChecksum(kDigest, written.substr(0, written.size() - 64)));
  auto parsed = parseChecksums(written, kDigest);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, sums);

  // `edit` changes the bytes before the checksum, which is then made afresh
  // so that the contradiction itself is what is refused.
  const auto resealed = [&](const std::function<void(std::string&)>& edit) {
    // The old 64-digit trailer is dropped before the edit.
    std::string body = written.substr(0, written.size() - 64);
    edit(body);
    return body + contentChecksum(kDigest, body);
  };
  std::string flipped = written;
  // Byte 30 lies in the second CRC (bytes 28 to 31). It is not resealed, so only the trailer can
  // catch the change.
  flipped[30] = static_cast<char>(flipped[30] ^ 1);
  struct Case {
    const char* name;
    std::string bytes;
    std::string digest;
    std::string reason;
  };
  // Byte 8 is the low byte of the version, byte 13 is inside the block size, and byte 18 is inside
  // the covered length. The covered length 196615 is 0x30007, and setting byte 18 to 0x10 makes it
  // 0x100007, which needs 17 blocks where 4 CRCs are stored. Dropping the last byte shifts the
  // trailer, so that case fails on the checksum before any length check.
  const Case cases[] = {
      {"empty", "", kDigest, "not a checksums file"},
      {"another magic", "X" + written.substr(1), kDigest, "not a checksums file"},
      {"one bit flipped in a CRC", flipped, kDigest, "checksum mismatch"},
      {"another content's file", written, kOtherDigest, "checksum mismatch"},
      {"cut short", written.substr(0, written.size() - 1), kDigest, "checksum mismatch"},
      {"another version", resealed([](std::string& b) { b[8] = 2; }), kDigest, "unknown version"},
      {"another block size", resealed([](std::string& b) { b[13] = 0x20; }), kDigest, "another block size"},
      {"a CRC too many", resealed([](std::string& b) { b += "abcd"; }), kDigest, "contradictory length"},
      {"a covered length of other blocks", resealed([](std::string& b) { b[18] = 0x10; }), kDigest,
       "contradictory length"},
      {"half a CRC", resealed([](std::string& b) { b += "ab"; }), kDigest, "contradictory length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each reason is the first check the bytes fail.
    auto refused = parseChecksums(c.bytes, c.digest);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.reason);
  }
}

TEST(BlockChecksums, ReadsBackOnlyARegularFileOfTheCoveredLength) {
  TempDir tmp;
  ProxyCache cache{tmp.path(), 0};
  // 65537 bytes make one full block and a one-byte block.
  const BlockChecksums sums = checksumsOf(asBytes(noise(kChecksumBlockBytes + 1, 5)));
  ASSERT_TRUE(writeChecksumsFile(cache, kDigest, sums));
  const fs::path file = tmp / (kDigest + ".crc");
  EXPECT_EQ(test::readFile(file), serializeChecksums(kDigest, sums));
  // Only the final file remains, so the temporary does not linger after a successful write.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
  auto read = readChecksumsFile(cache, kDigest, sums.covered_bytes);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, sums);

  // Restores a valid file, for the cases that vary only the covered length asked for. An ASSERT
  // inside a lambda needs the lambda to return void.
  const auto rewrite = [&] { ASSERT_TRUE(writeChecksumsFile(cache, kDigest, sums)); };
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::uint64_t covered;
    std::string reason;
  };
  // covered + 1 still needs 2 blocks, so the file's size fits and the parsed covered length is
  // what differs. Three blocks change the expected size, so the file is refused before it is read.
  const Case cases[] = {
      {"another covered length, as many blocks", rewrite, sums.covered_bytes + 1, "another length"},
      {"another covered length, more blocks", rewrite, 3 * kChecksumBlockBytes, "another length"},
      {"missing", [] {}, sums.covered_bytes, "No such file or directory"},
      {"a link to the right file",
       [&] {
         test::writeFile(tmp / "elsewhere", serializeChecksums(kDigest, sums));
         // The link points at a file with the right contents, yet it is refused with the error
         // text of a symbolic-link loop.
         fs::create_symlink(tmp / "elsewhere", file);
       },
       sums.covered_bytes, "Too many levels of symbolic links"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, sums.covered_bytes, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file or the link itself, not the link's target, so each case plants into an
    // empty name.
    fs::remove(file);
    c.plant();
    // The refusal's text is compared whole: either an OS error message or one of the reader's own
    // reasons.
    auto refused = readChecksumsFile(cache, kDigest, c.covered);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.reason);
  }
}

}  // namespace
}  // namespace qm
