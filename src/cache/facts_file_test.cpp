/*
 * Tests the facts file end to end. serializeFacts and parseFacts must round-trip every loudness
 * state and pair estimate, and the serialized text is checked byte for byte against a hand-written
 * canonical form, with its HMAC checked against Python's. parseFacts is fed edited texts it must
 * refuse. writeFactsFile and readFactsFile run on a temporary directory to test replacement,
 * permissions, merging with what another launch wrote, refusal of links, FIFOs, directories and
 * oversized files, and removal of the temporary. Most refusal cases are resealed with a fresh
 * checksum, so a later check in the parser rejects them rather than the checksum.
 */
#include "cache/facts_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <limits>

#include "common/json_text.h"
#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// Two distinct well-formed digests: files are named and keyed by kDigest, while kOtherDigest plays
// another content or the other side of a pair.
const std::string kDigest(64, 'a');
const std::string kOtherDigest(64, 'b');

// Five minutes of 16-bit stereo at 44.1 kHz: 13230000 frames / 44100 Hz = 300 s, and layout 0x3
// has two bits set for the two channels. The FLAC proxy is identified by byte length and MD5, with
// a WAV data size of 0.
LaneFacts stereoFacts() {
  LaneFacts facts;
  facts.frames = 13230000;
  facts.sample_rate = 44100;
  facts.channels = 2;
  facts.bits = 16;
  facts.layout = 0x3;
  facts.proxy_kind = ProxyKind::Flac;
  facts.proxy = {31337, "0123456789abcdef0123456789abcdef", 0};
  return facts;
}

// `text` with its checksum made right again, so that a test of what the
// parser refuses reaches the check it means.
std::string resealed(const std::string& text) {
  // Parsed without exceptions; a text that is not a JSON object comes back unchanged, so the
  // parser still meets the damage.
  Json object = Json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return text;
  // The old checksum is dropped first because contentChecksum covers the object without it, as
  // serializeFacts computes it.
  object.erase("checksum");
  object["checksum"] = contentChecksum(kDigest, compactJson(object));
  // The trailing newline matches what serializeFacts emits.
  return compactJson(object) + "\n";
}

TEST(FactsFile, RoundTripsEveryLoudnessState) {
  struct Case {
    const char* name;
    LaneFacts facts;
  };
  LaneFacts measured = stereoFacts();
  // A value just off -23 checks that doubles survive the text exactly rather than being rounded to
  // a shorter form.
  measured.loudness = -23.000000000000004;
  LaneFacts silent = stereoFacts();
  // Negative infinity is the no-reading state.
  silent.loudness = -std::numeric_limits<double>::infinity();
  LaneFacts refused = stereoFacts();
  // The refusal text contains quotes, so it must survive JSON escaping.
  refused.loudness = std::expected<double, std::string>(std::unexpected(std::string("loudness meter: no \"way\"")));
  LaneFacts wide;
  wide.frames = 7;
  wide.sample_rate = 96000;
  wide.channels = 10;
  wide.bits = 24;
  wide.layout = 0x3FF;
  wide.proxy_kind = ProxyKind::Wav;
  // WAV proxy: the data bytes are 7 frames × 10 channels × 3 bytes per 24-bit sample = 210, and
  // the total adds 68 to that.
  wide.proxy = {68 + 7 * 10 * 3, {}, 7 * 10 * 3};
  LaneFacts empty = stereoFacts();
  // Zero frames must still round-trip; the duration that the parser checks is then 0.
  empty.frames = 0;
  LaneFacts paired = measured;
  // A lag of -88200 is exactly 2 s at 44100 Hz, still accepted, while 88201 is refused below. A
  // pair keyed by the content's own digest and all three unclear reasons are carried too.
  paired.alignment[kOtherDigest] = {std::nullopt, -88200, -1, 0.98765432109876543};
  paired.alignment[kDigest] = {std::nullopt, 0, 1, 1.0};
  paired.alignment[std::string(64, 'c')] = {AlignmentUnclear::RatesDiffer, 0, 1, 0.0};
  paired.alignment[std::string(64, 'd')] = {AlignmentUnclear::Periodic, 0, 1, 0.0};
  paired.alignment[std::string(64, 'e')] = {AlignmentUnclear::BeyondRange, 0, 1, 0.0};
  const Case cases[] = {{"not measured", stereoFacts()},
                        {"with pair estimates", paired},
                        {"measured", measured},
                        {"no reading", silent},
                        {"meter refused", refused},
                        {"ten channels, WAV proxy", wide},
                        {"no frames", empty}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = serializeFacts(kDigest, c.facts);
    auto parsed = parseFacts(text, kDigest);
    ASSERT_TRUE(parsed.has_value()) << parsed.error() << "\n" << text;
    // Equality covers every field, so any member lost or altered in the text shows here.
    EXPECT_EQ(*parsed, c.facts);
  }
}

TEST(FactsFile, SerialisesCompactSortedMembers) {
  LaneFacts facts = stereoFacts();
  // 44100 frames at 44100 Hz give the duration_ms of 1000.0 in the canonical text.
  facts.frames = 44100;
  facts.loudness = -14.5;
  // The members in ascending order without checksum: exactly the text that contentChecksum is
  // computed over.
  const std::string canonical =
      "{\"bits\":16,\"channels\":2,\"duration_ms\":1000.0,\"frames\":44100,\"layout\":3,"
      "\"loudness\":{\"lufs\":-14.5},\"proxy\":\"flac\",\"proxy_bytes\":31337,"
      "\"proxy_md5\":\"0123456789abcdef0123456789abcdef\",\"sample_rate\":44100,\"sha256\":\"" +
      kDigest + "\",\"version\":2}";
  const std::string text = serializeFacts(kDigest, facts);
  const std::string checksum = contentChecksum(kDigest, canonical);
  const auto at = canonical.find("\"duration_ms\"");
  // "checksum" sorts between "channels" and "duration_ms", so it is spliced in there, and the
  // output ends with a newline.
  EXPECT_EQ(text, canonical.substr(0, at) + "\"checksum\":\"" + checksum + "\"," + canonical.substr(at) + "\n");
  // The checksum is HMAC-SHA-256 keyed by the digest, as Python's hmac has it.
  test::ProcessOptions options;
  options.args = {"-c",
                  "import hashlib, hmac, sys; print(hmac.new(sys.argv[1].encode(), sys.argv[2].encode(), "
                  "hashlib.sha256).hexdigest())",
                  kDigest, canonical};
  // Needs python3 at that path; if it does not run, the test fails rather than being skipped.
  const auto python = test::runProcess("/usr/bin/python3", options);
  ASSERT_EQ(python.status, 0) << python.err;
  EXPECT_EQ(python.out, checksum + "\n");
  facts.loudness = -std::numeric_limits<double>::infinity();
  // JSON has no infinity, so the no-reading state is written as a null lufs.
  EXPECT_NE(serializeFacts(kDigest, facts).find("\"loudness\":{\"lufs\":null}"), std::string::npos);
}

TEST(FactsFile, RefusesWhatItCannotTrust) {
  const std::string good = serializeFacts(kDigest, stereoFacts());
  LaneFacts wav = stereoFacts();
  wav.channels = 10;
  wav.layout = 0x3FF;
  wav.frames = 7;
  wav.proxy_kind = ProxyKind::Wav;
  // 140 = 7 frames × 10 channels × 2 bytes at 16 bits, and the total adds 68.
  wav.proxy = {68 + 140, {}, 140};
  const std::string good_wav = serializeFacts(kDigest, wav);
  // This WAV text must parse, so that the WAV-only cases below fail because of their edits alone.
  ASSERT_TRUE(parseFacts(good_wav, kDigest).has_value());
  // Every case but the checksum's own is resealed, so that it meets the check
  // it is about.
  auto edited = [&](const std::string& base, const std::string& from, const std::string& to) {
    std::string text = base;
    auto at = text.find(from);
    // A search string that is absent fails the test, so a case cannot quietly test the unedited
    // text.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  auto replaced = [&](const std::string& from, const std::string& to) { return resealed(edited(good, from, to)); };
  auto pair = [&](const std::string& other, const std::string& entry) {
    // The alignment member goes before "bits", its place in sorted order.
    return replaced("\"bits\":16,", "\"alignment\":{\"" + other + "\":" + entry + "},\"bits\":16,");
  };
  struct Case {
    const char* name;
    std::string text;
  };
  // Each case breaks one rule. The two hand edits keep the stale checksum, and "checksum of
  // another content" spoils it; the rest are resealed. 88201 is one sample past 2 s at 44100 Hz;
  // 65538 and 4294967297 would wrap to 2 and 1 if cut to 16 and 32 bits.
  const Case cases[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"not an object", "[1,2]"},
      {"another content", replaced(kDigest, kOtherDigest)},
      {"digest missing", replaced("\"sha256\":\"" + kDigest + "\",", "")},
      {"older version", replaced("\"version\":2", "\"version\":1")},
      {"newer version", replaced("\"version\":2", "\"version\":3")},
      {"an edit without its checksum", edited(good, "\"sample_rate\":44100", "\"sample_rate\":48000")},
      {"a hand-edited loudness", edited(serializeFacts(kDigest, [] {
                                          LaneFacts facts = stereoFacts();
                                          facts.loudness = -20.5;
                                          return facts;
                                        }()),
                                        "-20.5", "-40.0")},
      {"checksum missing", edited(good, "\"checksum\":\"", "\"checksun\":\"")},
      {"checksum of another content", edited(good, "\"checksum\":\"", "\"checksum\":\"0")},
      {"proxy length missing", replaced("\"proxy_bytes\":31337,", "")},
      {"proxy MD5 missing", replaced("\"proxy_md5\":\"0123456789abcdef0123456789abcdef\",", "")},
      {"proxy MD5 in capitals", replaced("0123456789abcdef0123456789abcdef", "0123456789ABCDEF0123456789ABCDEF")},
      {"proxy MD5 too short", replaced("0123456789abcdef0123456789abcdef", "0123456789abcdef")},
      {"WAV data size on a FLAC proxy", replaced("\"proxy_bytes\":31337,", "\"proxy_bytes\":31337,\"proxy_data_bytes\":5,")},
      {"WAV data size not the frames'", resealed(edited(good_wav, "\"proxy_data_bytes\":140", "\"proxy_data_bytes\":141"))},
      {"MD5 on a WAV proxy", resealed(edited(good_wav, "\"proxy_data_bytes\":140", "\"proxy_data_bytes\":140,\"proxy_md5\":\"0123456789abcdef0123456789abcdef\""))},
      {"unknown member", replaced("\"bits\":16,", "\"bits\":16,\"extra\":0,")},
      {"duration not frames / rate", replaced("\"frames\":13230000", "\"frames\":13230001")},
      {"channels not the layout's", replaced("\"layout\":3", "\"layout\":7")},
      {"no channels", replaced("\"channels\":2", "\"channels\":0")},
      {"depth beyond 24 bits", replaced("\"bits\":16", "\"bits\":32")},
      {"rate unknown", replaced("\"sample_rate\":44100", "\"sample_rate\":0")},
      {"wrong proxy kind", replaced("\"proxy\":\"flac\"", "\"proxy\":\"wav\"")},
      {"negative frames", replaced("\"frames\":13230000", "\"frames\":-1")},
      {"fractional frames", replaced("\"frames\":13230000", "\"frames\":1.5")},
      {"channels beyond 16 bits", replaced("\"channels\":2", "\"channels\":65538")},
      {"loudness of two kinds", replaced("\"layout\":3,", "\"layout\":3,\"loudness\":{\"lufs\":1.0,\"error\":\"x\"},")},
      {"loudness as text", replaced("\"layout\":3,", "\"layout\":3,\"loudness\":{\"lufs\":\"-23\"},")},
      {"loudness bare", replaced("\"layout\":3,", "\"layout\":3,\"loudness\":-23.0,")},
      {"deeply nested", std::string(100, '[') + std::string(100, ']')},
      {"pair under a name that is no digest", pair("ABC", R"({"unclear":"periodic"})")},
      {"pair with an unknown reason", pair(kOtherDigest, R"({"unclear":"maybe"})")},
      {"pair unclear with a lag too", pair(kOtherDigest, R"({"lag_samples":1,"unclear":"periodic"})")},
      {"pair lag beyond 2 s", pair(kOtherDigest, R"({"correlation":0.9,"lag_samples":88201,"polarity":1})")},
      {"pair polarity 0", pair(kOtherDigest, R"({"correlation":0.9,"lag_samples":1,"polarity":0})")},
      {"pair correlation above 1", pair(kOtherDigest, R"({"correlation":1.5,"lag_samples":1,"polarity":1})")},
      {"pair correlation missing", pair(kOtherDigest, R"({"lag_samples":1,"polarity":1})")},
      {"pair lag beyond 64 bits", pair(kOtherDigest, R"({"correlation":0.9,"lag_samples":18446744073709551615,"polarity":1})")},
      {"pair polarity that wraps to 1", pair(kOtherDigest, R"({"correlation":0.9,"lag_samples":1,"polarity":4294967297})")},
      {"pair fractional lag", pair(kOtherDigest, R"({"correlation":0.9,"lag_samples":1.5,"polarity":1})")},
      {"pairs as a list", replaced("\"bits\":16,", "\"alignment\":[],\"bits\":16,")},
      {"too large", good + std::string(70000, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is printed on failure, so an input that was wrongly accepted can be seen.
    EXPECT_FALSE(parseFacts(c.text, kDigest).has_value()) << c.text;
  }
}

TEST(FactsFile, WritesWholeAndReadsBack) {
  TempDir tmp;
  ProxyCache cache{tmp.path(), 0};
  LaneFacts facts = stereoFacts();
  facts.loudness = -17.25;
  ASSERT_TRUE(writeFactsFile(cache, kDigest, facts).has_value());
  // A second write replaces the first.
  facts.loudness = -18.5;
  // The second write rereads the first file, but its own loudness wins, so the read gives -18.5.
  ASSERT_TRUE(writeFactsFile(cache, kDigest, facts).has_value());
  auto read = readFactsFile(cache, kDigest);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, facts);
  std::vector<std::string> names;
  // Only the final file may remain: neither write leaves a temporary.
  for (const auto& entry : fs::directory_iterator(tmp.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{kDigest + ".facts.json"});
  struct stat info {};
  ASSERT_EQ(::stat((tmp / (kDigest + ".facts.json")).c_str(), &info), 0);
  // Neither group nor others may write the file.
  EXPECT_EQ(info.st_mode & 0022, 0u);
  // Facts of one content never answer for another.
  EXPECT_FALSE(readFactsFile(cache, kOtherDigest).has_value());
}

// A launch writes what it computed over what another launch wrote meanwhile:
// a loudness it did not measure and pairs it did not estimate are kept, its
// own values win, and facts of other audio are not mixed in.
TEST(FactsFile, AWriteKeepsWhatItDidNotCompute) {
  // Case one: the file on disk holds -21.25 and pairs with b and c; the write has no loudness and
  // its own pair with b. The result keeps -21.25 and c's pair, but b's entry becomes lag 13,
  // polarity 1, correlation 0.8.
  const std::string third(64, 'c');
  LaneFacts measured = stereoFacts();
  measured.loudness = -21.25;
  measured.alignment[kOtherDigest] = {std::nullopt, 12, -1, 0.9};
  measured.alignment[third] = {AlignmentUnclear::Periodic, 0, 1, 0.0};
  LaneFacts unmeasured = stereoFacts();
  unmeasured.alignment[kOtherDigest] = {std::nullopt, 13, 1, 0.8};
  LaneFacts remeasured = unmeasured;
  remeasured.loudness = -30.0;
  LaneFacts other_audio = unmeasured;
  // One more frame makes sameAudio false, so nothing is merged from the file on disk.
  other_audio.frames += 1;
  LaneFacts full = stereoFacts();
  // Exactly kMaxCachedAlignments pairs, so the older c pair would exceed the limit and is dropped,
  // while the loudness is still kept.
  for (std::size_t i = 0; i < kMaxCachedAlignments; ++i) {
    std::string digest = std::to_string(i);
    // Each key is the index padded to 64 characters with 'd', giving 64 distinct digests.
    full.alignment[digest + std::string(64 - digest.size(), 'd')] = {AlignmentUnclear::Uncorrelated, 0, 1, 0.0};
  }

  LaneFacts merged = unmeasured;
  merged.loudness = -21.25;
  merged.alignment[third] = measured.alignment[third];
  LaneFacts remerged = merged;
  remerged.loudness = -30.0;
  LaneFacts full_merged = full;
  full_merged.loudness = -21.25;
  struct Case {
    const char* name;
    LaneFacts before, written, expected;
  } cases[] = {
      {"loudness and a pair kept, this launch's pair wins", measured, unmeasured, merged},
      {"this launch's loudness wins", measured, remeasured, remerged},
      {"other audio: nothing kept", measured, other_audio, other_audio},
      {"this launch's pairs fill the file: no older pair kept", measured, full, full_merged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case, so the first write has no file to merge with.
    TempDir tmp;
    ProxyCache cache{tmp.path(), 0};
    ASSERT_TRUE(writeFactsFile(cache, kDigest, c.before).has_value());
    ASSERT_TRUE(writeFactsFile(cache, kDigest, c.written).has_value());
    auto read = readFactsFile(cache, kDigest);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(FactsFile, ReadsOnlyARegularFileOfItsOwn) {
  TempDir tmp;
  ProxyCache cache{tmp.path(), 0};
  const fs::path path = tmp / factsFileName(kDigest);
  // Valid facts for kDigest sit elsewhere, so the link case fails only because it is a link.
  writeFile(tmp / "elsewhere.json", serializeFacts(kDigest, stereoFacts()));
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"missing", [] {}},
      {"symbolic link to valid facts", [&] { fs::create_symlink(tmp / "elsewhere.json", path); }},
      {"FIFO without a writer", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
      {"directory", [&] { fs::create_directory(path); }},
      {"oversized", [&] { writeFile(path, serializeFacts(kDigest, stereoFacts()) + std::string(70000, ' ')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all clears whatever the previous case made, a directory included.
    fs::remove_all(path);
    c.make();
    // In the FIFO case a blocking open would hang here.
    EXPECT_FALSE(readFactsFile(cache, kDigest).has_value());
  }
}

TEST(FactsFile, NeverWritesThroughALinkAndLeavesNoTemporary) {
  TempDir tmp;
  ProxyCache cache{tmp.path(), 0};
  // The temporary name writeFactsFile uses in this process: the final name, the pid, then .tmp.
  const fs::path temporary = tmp / (factsFileName(kDigest) + "." + std::to_string(::getpid()) + ".tmp");
  // A link at the temporary name is replaced, never followed.
  fs::create_symlink(tmp / "target", temporary);
  EXPECT_TRUE(writeFactsFile(cache, kDigest, stereoFacts()).has_value());
  // The link's target was never created, so the write did not follow the link.
  EXPECT_FALSE(fs::exists(tmp / "target"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
  EXPECT_TRUE(readFactsFile(cache, kDigest).has_value());
  // A destination that cannot be replaced: the write fails and the temporary goes.
  fs::remove(tmp / factsFileName(kDigest));
  // A non-empty directory at the final name, which renaming a file cannot replace.
  fs::create_directory(tmp / factsFileName(kDigest));
  test::writeFile(tmp / factsFileName(kDigest) / "keep", "x");
  EXPECT_FALSE(writeFactsFile(cache, kDigest, stereoFacts()).has_value());
  // The failed write still leaves no temporary.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
}

}  // namespace
}  // namespace qm
