/*
 * Checks formatUlid against fixed time and byte inputs. Checks newUlid with randomness redirected
 * to a file the test writes, then to a missing path, then back to the system device.
 */
#include "record/ulid.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/os_random.h"
#include "test_support.h"

namespace qm {
namespace {

// Turns each pair of hex digits into one byte, to build the 10-byte random argument.
std::string bytesFromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(Ulid, FormatsTheTimeAndRandomBitsInCrockfordBase32) {
  struct Case {
    const char* name;
    std::uint64_t milliseconds;
    std::string random_hex;
    std::string expected;
  };
  // Time fills exactly the first 10 characters (3 + 9 × 5 = 48 bits). In the modulo case only the
  // 5 left after dropping 2^48 shows, as the tenth character.
  const Case cases[] = {
      {"zero", 0, "00000000000000000000", "00000000000000000000000000"},
      {"the published example", 1469918176385, "d6764c61efb99302bd5b", "01ARYZ6S41TSV4RRFFQ69G5FAV"},
      {"all bits set", (1ULL << 48) - 1, "ffffffffffffffffffff", "7ZZZZZZZZZZZZZZZZZZZZZZZZZ"},
      {"time taken modulo 2^48", (1ULL << 48) + 5, "00010203040506070809", "0000000005000G40R40M30E209"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatUlid(c.milliseconds, bytesFromHex(c.random_hex)), c.expected);
  }
}

TEST(Ulid, ReadsTenBytesOfRandomnessAndReportsItsFailure) {
  test::TempDir dir;
  const auto device = dir / "random";
  test::writeFile(device, bytesFromHex("d6764c61efb99302bd5b") + "unread tail");
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1469918176385));

  setRandomDeviceForTesting(device.string());
  auto id = newUlid(at);
  // 5 ms before the epoch gives ten zero time characters. Its random characters match the first
  // call's, so the test expects each call to read the file from its start.
  auto before_epoch = newUlid(std::chrono::system_clock::time_point(std::chrono::milliseconds(-5)));
  setRandomDeviceForTesting((dir / "missing").string());
  auto unreadable = newUlid(at);
  setRandomDeviceForTesting("/dev/urandom");

  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "01ARYZ6S41TSV4RRFFQ69G5FAV");
  ASSERT_TRUE(before_epoch.has_value());
  EXPECT_EQ(*before_epoch, "0000000000TSV4RRFFQ69G5FAV");
  ASSERT_FALSE(unreadable.has_value());
  // The missing path makes the read fail, and newUlid passes the system's error text through
  // unchanged.
  EXPECT_EQ(unreadable.error(), "No such file or directory");

  auto fresh = newUlid(std::chrono::system_clock::now());
  ASSERT_TRUE(fresh.has_value());
  // The first character holds only 3 bits, so it is 0–7; the rest use the alphabet without I, L, O
  // and U.
  EXPECT_TRUE(std::regex_match(*fresh, std::regex("[0-7][0-9A-HJKMNP-TV-Z]{25}"))) << *fresh;
}

}  // namespace
}  // namespace qm
