#include "common/text.h"

#include <gtest/gtest.h>

#include "common/os_random.h"
#include "common/sha256.h"
#include "test_support.h"

namespace qm {
namespace {

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"ascii", "mix.wav", "mix.wav"},
      {"valid multibyte", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"lone continuation", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
      {"truncated three-byte", "\xE2\x82", "\xEF\xBF\xBD"},
      {"truncated then ascii", "\xE2\x82x", "\xEF\xBF\xBDx"},
      {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"latin-1 name", "t\xE9st.wav", "t\xEF\xBF\xBDst.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lossyUtf8(c.input), c.expected);
    EXPECT_EQ(isValidUtf8(c.input), c.input == c.expected);
  }
}

TEST(Text, EqualsIgnoringAsciiCaseFoldsOnlyAsciiLetters) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool expected;
  };
  const Case cases[] = {
      {"same", "Host", "Host", true},
      {"other case", "transfer-ENCODING", "Transfer-Encoding", true},
      {"both empty", "", "", true},
      {"prefix", "Host", "Hos", false},
      {"other letter", "Host", "Hist", false},
      {"letter against symbol", "[", "{", false},
      {"non-ascii bytes exact", "caf\xC3\xA9", "CAF\xC3\xA9", true},
      {"non-ascii bytes differ", "\xC3\xA9", "\xC3\x89", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.expected);
  }
}

TEST(Text, QuoteTextEscapesLikeJson) {
  EXPECT_EQ(quoteText("mix"), "\"mix\"");
  EXPECT_EQ(quoteText("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quoteText("x\ny\x01"), "\"x\\ny\\u0001\"");
}

TEST(Sha256, MatchesKnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(OsRandom, ReadsExactlyTheBytesAskedAndFailsOnShortOrMissingSources) {
  auto id = randomHexId();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->size(), 32u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*id, *randomHexId());

  test::TempDir dir;
  test::writeFile(dir / "short", std::string(3, 'x'));
  setRandomDeviceForTesting((dir / "short").string());
  auto shortRead = randomBytes(16);
  setRandomDeviceForTesting((dir / "missing").string());
  auto missing = randomBytes(1);
  setRandomDeviceForTesting("/dev/urandom");
  ASSERT_FALSE(shortRead.has_value());
  EXPECT_EQ(shortRead.error(), "unexpected end of file");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace qm
