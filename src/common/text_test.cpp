/*
 * Tests for the text helpers plus checks of the SHA-256 and OS random-number helpers. Each text
 * test is a table of named cases run in a loop, with SCOPED_TRACE tagging any failure with its
 * case name.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include "common/json_text.h"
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
  // In the overlong and surrogate cases every byte is its own maximal invalid subpart, so each
  // becomes a separate U+FFFD.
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
    // The input counts as valid exactly when lossy decoding leaves it unchanged, so one table
    // checks both functions.
    EXPECT_EQ(isValidUtf8(c.input), c.input == c.expected);
  }
}

TEST(Text, TerminalTextShowsEveryControlAsAReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Each case that replaces something puts a plain character on each side of the control, so a
  // test would catch a replacement that also swallowed a neighbour.
  const Case cases[] = {
      {"plain text", "mix-v1.wav", "mix-v1.wav"},
      {"tab and line feed stay", "a\tb\nc", "a\tb\nc"},
      {"NUL", std::string("a\0b", 3), "a" + r + "b"},
      {"escape", "a\x1b[2Jb", "a" + r + "[2Jb"},
      {"carriage return", "a\rb", "a" + r + "b"},
      {"DEL", "a\x7f" "b", "a" + r + "b"},
      {"C1 CSI U+009B", "a\xC2\x9B" "b", "a" + r + "b"},
      {"U+00A0 stays", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      {"Arabic letter mark U+061C", "a\xD8\x9C" "b", "a" + r + "b"},
      {"left-to-right mark U+200E", "a\xE2\x80\x8E" "b", "a" + r + "b"},
      {"right-to-left mark U+200F", "a\xE2\x80\x8F" "b", "a" + r + "b"},
      {"left-to-right embedding U+202A", "a\xE2\x80\xAA" "b", "a" + r + "b"},
      {"right-to-left embedding U+202B", "a\xE2\x80\xAB" "b", "a" + r + "b"},
      {"pop directional formatting U+202C", "a\xE2\x80\xAC" "b", "a" + r + "b"},
      {"left-to-right override U+202D", "a\xE2\x80\xAD" "b", "a" + r + "b"},
      {"right-to-left override U+202E", "mix-\xE2\x80\xAEvaw.2v.flac", "mix-" + r + "vaw.2v.flac"},
      {"left-to-right isolate U+2066", "a\xE2\x81\xA6" "b", "a" + r + "b"},
      {"right-to-left isolate U+2067", "a\xE2\x81\xA7" "b", "a" + r + "b"},
      {"first strong isolate U+2068", "a\xE2\x81\xA8" "b", "a" + r + "b"},
      {"pop directional isolate U+2069", "a\xE2\x81\xA9" "b", "a" + r + "b"},
      {"one after another", "\xE2\x81\xA6\xE2\x80\xAE\xD8\x9C", r + r + r},
      {"Arabic semicolon U+061B stays", "a\xD8\x9B" "b", "a\xD8\x9B" "b"},
      {"zero width joiner U+200D stays", "a\xE2\x80\x8D" "b", "a\xE2\x80\x8D" "b"},
      {"narrow no-break space U+202F stays", "a\xE2\x80\xAF" "b", "a\xE2\x80\xAF" "b"},
      {"U+2065 stays", "a\xE2\x81\xA5" "b", "a\xE2\x81\xA5" "b"},
      {"U+206A stays", "a\xE2\x81\xAA" "b", "a\xE2\x81\xAA" "b"},
      {"Hebrew letters stay", "\xD7\x90\xD7\x91", "\xD7\x90\xD7\x91"},
      {"a cut sequence at the end", "a\xE2\x80", "a\xE2\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminalText(c.input), c.expected);
  }
}

TEST(Text, TerminalJsonEscapesWhatAStringMayHoldRaw) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", R"({"path": "mix.wav"})", R"({"path": "mix.wav"})"},
      {"layout stays", "{\n  \"a\": 1\n}", "{\n  \"a\": 1\n}"},
      {"DEL", "\"a\x7f\"", R"("a\u007f")"},
      {"C1", "\"a\xC2\x9B\"", R"("a\u009b")"},
      {"Arabic letter mark", "\"\xD8\x9C\"", R"("\u061c")"},
      {"right-to-left override", "\"mix-\xE2\x80\xAEvaw.2v.flac\"", R"("mix-\u202evaw.2v.flac")"},
      {"pop directional isolate", "\"\xE2\x81\xA9\"", R"("\u2069")"},
      {"other characters stay", "\"caf\xC3\xA9 \xE2\x80\x8D\"", "\"caf\xC3\xA9 \xE2\x80\x8D\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminalJson(c.input), c.expected);
    // Beyond the exact text, the escaped document must parse to the same value as the original,
    // which is what lets JSON readers take the terminal output.
    EXPECT_EQ(Json::parse(terminalJson(c.input)), Json::parse(c.input));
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
  // Two ids drawn one after another must differ; equal ids would mean the source is not being read
  // afresh.
  EXPECT_NE(*id, *randomHexId());

  test::TempDir dir;
  test::writeFile(dir / "short", std::string(3, 'x'));
  // The device is pointed back at /dev/urandom before any ASSERT, because a failing ASSERT returns
  // at once and would leave the test device in place for later tests.
  setRandomDeviceForTesting((dir / "short").string());
  auto shortRead = randomBytes(16);
  setRandomDeviceForTesting((dir / "missing").string());
  auto missing = randomBytes(1);
  setRandomDeviceForTesting("/dev/urandom");
  ASSERT_FALSE(shortRead.has_value());
  // A short source yields this fixed text, while a missing one yields the operating system's
  // description of the open error.
  EXPECT_EQ(shortRead.error(), "unexpected end of file");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace qm
