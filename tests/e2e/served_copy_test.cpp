// The playback copies the real binary serves, against copies replaced,
// swapped, damaged or removed in the cache: a page is either the lane's own
// samples or refused with the lane's name and what to run, and a damaged copy
// is made afresh by the next launch without `cache clear`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include "common/json_text.h"
#include "common/sha256.h"
#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ServingProcess;
using test::TempDir;

constexpr std::uint32_t kRate = 48000;
// Two seconds: 31 checksum blocks of a 10-channel 16-bit WAV proxy, 24 FLAC
// blocks of 4096 frames.
constexpr std::uint64_t kFrames = 2 * kRate;
constexpr std::uint64_t kPageFrames = 4096;

// 16-bit noise, so that no two contents share a block or a FLAC frame.
std::vector<std::int32_t> noise(std::uint16_t channels, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<std::int32_t> sample(-20000, 20000);
  std::vector<std::int32_t> samples(kFrames * channels);
  for (auto& value : samples) value = sample(generator);
  return samples;
}

std::string damagedBody(const std::string& label) {
  return R"({"category":"damaged","error":"Lane )" + label +
         R"('s playback copy is damaged: run `quellmark-compare` again to make a new one"})";
}

std::string goneBody(const std::string& label) {
  return R"({"category":"missing","error":"Lane )" + label + R"('s playback copy is gone: run `quellmark-compare` again"})";
}

// The files of one comparison, in a directory whose cache every launch shares.
struct Files {
  TempDir dir;
  std::uint16_t channels;
  std::map<std::string, std::vector<std::int32_t>> samples;  // by label

  explicit Files(std::uint16_t channels_given, bool with_source = false) : channels(channels_given) {
    std::vector<std::string> labels = {"A", "B"};
    if (with_source) labels.push_back("SRC");
    unsigned seed = 1;
    for (const auto& label : labels) {
      samples[label] = noise(channels, seed++);
      test::writeFile(dir / (label + ".wav"), test::wavPcm(channels, kRate, 16, samples[label]));
    }
  }
  fs::path cache() const { return dir / "cache" / "quellmark-compare"; }
  std::string digest(const std::string& label) const { return sha256Hex(test::readFile(dir / (label + ".wav"))); }
  fs::path proxy(const std::string& label) const {
    return cache() / (digest(label) + (channels <= 8 ? ".flac" : ".wav"));
  }
  fs::path facts(const std::string& label) const { return cache() / (digest(label) + ".facts.json"); }
};

// One launch of the real binary on the files, serving until it goes out of scope.
struct Launch {
  const Files& files;
  std::unique_ptr<ServingProcess> server;
  std::map<std::string, std::string> audio;  // the session document's address, by label

  explicit Launch(const Files& given) : files(given) {
    test::ProcessOptions options;
    options.args = {"A.wav", "B.wav"};
    if (files.samples.contains("SRC")) options.args.insert(options.args.end(), {"--source", "SRC.wav"});
    options.env["XDG_CACHE_HOME"] = (files.dir / "cache").string();
    options.cwd = files.dir.path();
    server = std::make_unique<ServingProcess>(options);
    if (!server->ready()) return;
    auto document = Json::parse(request("GET", "/session").body);
    for (const auto& candidate : document["candidates"]) audio[candidate["label"]] = candidate["audio"];
    if (document["source"].is_object()) audio["SRC"] = document["source"]["audio"];
  }
  test::HttpResponse request(const std::string& method, const std::string& target, const std::string& body = {}) const {
    return test::httpRequest(server->port(), method, target, server->pageHeaders(), body);
  }
  test::HttpResponse page(const std::string& label, std::uint64_t start, std::uint64_t frames) const {
    return request("GET", audio.at(label) + "/pcm?start=" + std::to_string(start) + "&frames=" + std::to_string(frames));
  }
  // The lane's samples in [start, start + frames).
  std::vector<std::int32_t> expected(const std::string& label, std::uint64_t start, std::uint64_t frames) const {
    const auto& all = files.samples.at(label);
    const auto from = all.begin() + static_cast<std::ptrdiff_t>(start * files.channels);
    return {from, from + static_cast<std::ptrdiff_t>(std::min(frames, kFrames - start) * files.channels)};
  }
  // Asks for every page of the lane: each is refused as damaged, or is
  // exactly the lane's samples. Returns the starts of the refused ones.
  std::vector<std::uint64_t> refusedPages(const std::string& label) const {
    std::vector<std::uint64_t> refused;
    for (std::uint64_t start = 0; start < kFrames; start += kPageFrames) {
      SCOPED_TRACE(label + " from " + std::to_string(start));
      auto answer = page(label, start, kPageFrames);
      if (answer.status == 500) {
        EXPECT_EQ(answer.body, damagedBody(label));
        refused.push_back(start);
        continue;
      }
      EXPECT_EQ(answer.status, 200) << answer.body;
      EXPECT_EQ(test::rawSamples(answer.body, 2), expected(label, start, kPageFrames));
    }
    return refused;
  }
};

std::vector<std::uint64_t> allPages() {
  std::vector<std::uint64_t> starts;
  for (std::uint64_t start = 0; start < kFrames; start += kPageFrames) starts.push_back(start);
  return starts;
}

void flipBit(const fs::path& path, std::uint64_t at) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(at));
  char byte = 0;
  file.read(&byte, 1);
  file.seekp(static_cast<std::streamoff>(at));
  byte = static_cast<char>(byte ^ 0x04);
  file.write(&byte, 1);
}

void swapFiles(const fs::path& a, const fs::path& b) {
  fs::rename(a, a.string() + ".swap");
  fs::rename(b, a);
  fs::rename(a.string() + ".swap", b);
}

// A WAV proxy of 10 channels: data from byte 68, 20 bytes a frame, so byte 68
// + 20 × 40000 lies in checksum block 12, which pages 9 and 10 read.
constexpr std::uint64_t kFlippedWavByte = 68 + 20 * 40000;
const std::vector<std::uint64_t> kPagesOverTheFlip = {9 * kPageFrames, 10 * kPageFrames};

// The pages of a lane that are refused: none, exactly these, or (nullopt) at
// least one, whichever holds a damaged FLAC frame.
using Refused = std::optional<std::vector<std::uint64_t>>;

void expectRefused(const std::vector<std::uint64_t>& pages, const Refused& expected, const std::string& label) {
  if (expected) {
    EXPECT_EQ(pages, *expected) << label;
  } else {
    EXPECT_FALSE(pages.empty()) << label;
  }
}

struct Damage {
  const char* name;
  std::uint16_t channels;
  std::function<void(const Files&)> apply;
  std::map<std::string, Refused> while_serving;  // by label
  // When the damage is done between launches, by the next launch: a copy
  // whose length or MD5 is not its facts' is encoded afresh before serving.
  std::map<std::string, Refused> at_next_launch;
};

const std::vector<Damage>& damages() {
  const std::vector<std::uint64_t> none;
  static const std::vector<Damage> all = {
      {"FLAC: another content's proxy of the same shape in A's place", 2,
       [](const Files& f) { fs::copy_file(f.proxy("B"), f.proxy("A"), fs::copy_options::overwrite_existing); },
       {{"A", allPages()}, {"B", none}}, {{"A", none}, {"B", none}}},
      {"FLAC: one bit flipped in a frame of A's proxy", 2, [](const Files& f) { flipBit(f.proxy("A"), 20000); },
       {{"A", std::nullopt}, {"B", none}}, {{"A", std::nullopt}, {"B", none}}},
      {"WAV, 10 channels: A's and B's proxies swapped", 10, [](const Files& f) { swapFiles(f.proxy("A"), f.proxy("B")); },
       {{"A", allPages()}, {"B", allPages()}}, {{"A", allPages()}, {"B", allPages()}}},
      {"WAV, 10 channels: one bit flipped in A's proxy", 10, [](const Files& f) { flipBit(f.proxy("A"), kFlippedWavByte); },
       {{"A", kPagesOverTheFlip}, {"B", none}}, {{"A", kPagesOverTheFlip}, {"B", none}}},
  };
  return all;
}

// While the workbench is open, another copy takes a lane's place or a bit of
// it flips: not one sample of it is served.
TEST(ServedCopy, ACopyReplacedWhileServingIsNeverServed) {
  for (const auto& damage : damages()) {
    SCOPED_TRACE(damage.name);
    Files files(damage.channels);
    Launch launch(files);
    ASSERT_TRUE(launch.server->ready());
    if (damage.channels > 8) {
      ASSERT_EQ(fs::file_size(files.proxy("A")), fs::file_size(files.proxy("B")));
    }
    damage.apply(files);
    for (const auto& [label, refused] : damage.while_serving) expectRefused(launch.refusedPages(label), refused, label);
  }
}

// Damage done between launches: the next launch trusts a copy whose header,
// length, MD5 and checksums' file agree with its facts, refuses the pages
// that are not the lane's and withdraws the facts at once; the launch after
// encodes the copy afresh, serves the lane whole, and the record names the
// file that played.
TEST(ServedCopy, ADamagedCopyIsMadeAfreshByTheNextLaunch) {
  for (const auto& damage : damages()) {
    SCOPED_TRACE(damage.name);
    Files files(damage.channels);
    std::map<std::string, std::string> written;
    {
      Launch first(files);
      ASSERT_TRUE(first.server->ready());
      for (const auto& label : {"A", "B"}) written[label] = test::readFile(files.proxy(label));
    }
    damage.apply(files);
    {
      Launch second(files);
      ASSERT_TRUE(second.server->ready());
      for (const auto& [label, refused] : damage.at_next_launch) {
        const auto pages = second.refusedPages(label);
        expectRefused(pages, refused, label);
        // A lane refused loses its facts; the other keeps them.
        EXPECT_EQ(fs::exists(files.facts(label)), pages.empty()) << label;
      }
    }
    Launch third(files);
    ASSERT_TRUE(third.server->ready());
    for (const auto& label : {"A", "B"}) {
      SCOPED_TRACE(label);
      EXPECT_TRUE(third.refusedPages(label).empty());
      EXPECT_TRUE(test::readFile(files.proxy(label)) == written[label]) << "not encoded afresh";
      EXPECT_TRUE(fs::exists(files.facts(label)));
    }
    auto concluded = third.request("POST", "/record", R"({"result":{"preference":"A","confidence":3}})");
    ASSERT_EQ(concluded.status, 200) << concluded.body;
    const Json record = Json::parse(test::readFile(Json::parse(concluded.body)["path"].get<std::string>()));
    EXPECT_EQ(record["candidates"][0]["sha256"], files.digest("A"));
    EXPECT_EQ(record["candidates"][1]["sha256"], files.digest("B"));
  }
}

// A copy that has vanished (another launch pruned it, or `cache clear` ran)
// is named, with what to run, for whichever lane asks.
TEST(ServedCopy, AVanishedCopyIsNamedWithWhatToRun) {
  Files files(2, true);
  Launch launch(files);
  ASSERT_TRUE(launch.server->ready());
  for (const auto& label : {"A", "B", "SRC"}) fs::remove(files.proxy(label));
  for (const auto& label : {"A", "B", "SRC"}) {
    SCOPED_TRACE(label);
    auto answer = launch.page(label, 0, kPageFrames);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    EXPECT_EQ(answer.body, goneBody(label));
    // Nothing was wrong with the facts: the next launch only writes the copy.
    EXPECT_TRUE(fs::exists(files.facts(label)));
  }
  launch.server.reset();
  Launch again(files);
  ASSERT_TRUE(again.server->ready());
  for (const auto& label : {"A", "B", "SRC"}) EXPECT_TRUE(again.refusedPages(label).empty()) << label;
}

}  // namespace
}  // namespace qm
