/*
 * Tests loadLane, the single-lane loader, against a temporary directory and proxy cache. It covers
 * failures before and after decoding, the facts it reports, and how a second load against the same
 * cache reuses or rebuilds the cached facts, proxy and block checksums. Most tests load a file
 * once, keep the bytes the cache then holds, spoil one cached file, load again and expect the
 * first bytes back. Each load gets its own AudioRoutes, so a route counted after a load was
 * registered by that load. The one test that points the random device elsewhere through
 * setRandomDeviceForTesting puts it back to /dev/urandom.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <limits>

#include "common/os_random.h"
#include "common/sha256.h"
#include "cache/block_checksums.h"
#include "cache/facts_file.h"
#include "audio/audio_decoder.h"
#include "intake/intake.h"
#include "test_support.h"
#include "whole_lane.h"

namespace qm {
namespace {

// Failures that must be reported before the decoder sees the file: they hold
// whatever the decoder would make of the bytes.
TEST(LoadLane, FailsBeforeDecoding) {
  // The file holds plain text, so an error produced by the decoder would read differently from the
  // messages expected below.
  test::TempDir dir;
  const auto file = dir / "take.wav";
  test::writeFile(file, "not audio at all");
  // The digest the loader finds; the mismatch messages quote it in lower case.
  const std::string actual = sha256Hex("not audio at all");
  std::string upper = actual;
  // An upper-case copy of the true digest; its case expects a mismatch, so the digest comparison
  // does not ignore case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string shown = file.string();
  // The spec's four fields are path, expected digest, asset id and project, as
  // ReportsTheFactsOfTheFile shows. Without an asset id the message names the path twice. An
  // unreadable path reports the system's error text, or "not a regular file" for a directory or a
  // device.
  struct Case {
    const char* name;
    LaneSpec lane_spec;
    LaunchError::Kind kind;
    std::string message;
  } cases[] = {
      {"missing file", {dir / "missing.wav", {}, {}, {}}, LaunchError::Kind::Unreadable,
       "cannot read " + (dir / "missing.wav").string() + ": No such file or directory"},
      {"directory", {dir.path(), {}, {}, {}}, LaunchError::Kind::Unreadable,
       "cannot read " + dir.path().string() + ": not a regular file"},
      {"character device", {"/dev/zero", {}, {}, {}}, LaunchError::Kind::Unreadable,
       "cannot read /dev/zero: not a regular file"},
      {"manifest digest differs", {file, std::string(64, '0'), "piano-take", "01J0000000000000000000000"},
       LaunchError::Kind::HashMismatch,
       "asset piano-take (" + shown + ") does not match the manifest: expected sha256 " +
           std::string(64, '0') + ", found " + actual},
      {"digest without an asset id", {file, std::string(64, '0'), {}, {}},
       LaunchError::Kind::HashMismatch,
       "asset " + shown + " (" + shown + ") does not match the manifest: expected sha256 " +
           std::string(64, '0') + ", found " + actual},
      {"digest in upper case", {file, upper, "piano-take", {}}, LaunchError::Kind::HashMismatch,
       "asset piano-take (" + shown + ") does not match the manifest: expected sha256 " + upper +
           ", found " + actual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh cache and routes per case, so routes.empty() shows that this failure alone
    // registered nothing.
    ProxyCache cache{dir / "cache"};
    AudioRoutes routes;
    auto lane = loadLane("A", c.lane_spec, cache, routes, LoudnessMatching::On, Blindness::Open);
    ASSERT_FALSE(lane.has_value());
    EXPECT_EQ(lane.error().kind, c.kind);
    EXPECT_EQ(lane.error().message(), c.message);
    EXPECT_TRUE(routes.empty());
  }
}


// Failures after the proxy is written leave it in the cache; one in the
// loudness step has already registered its route.
TEST(LoadLane, FailsAfterDecoding) {
  // Every case loads the same eight-sample mono file at 8 Hz. random_device says whether
  // randomness can be read, and routes is the count registered when the load returns.
  struct Case {
    const char* name;
    LoudnessMatching loudness;
    Blindness blind;
    bool random_device;
    LaunchError::Kind kind;
    std::string detail;  // empty: loads
    std::size_t routes;
  } cases[] = {
      {"meter rejects 8 Hz", LoudnessMatching::On, Blindness::Open, true,
       LaunchError::Kind::Unmeasurable, "loudness meter: cannot create a meter for 1 channels at 8 Hz", 1},
      {"no measuring, no meter", LoudnessMatching::Off, Blindness::Open, true, LaunchError::Kind::Plain,
       "", 1},
      {"blind without randomness", LoudnessMatching::Off, Blindness::Blind, false,
       LaunchError::Kind::Randomness, "No such file or directory", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto file = dir / "slow.wav";
    // Eight samples at 8 Hz are one second of 16-bit mono: the loudness meter refuses the rate,
    // yet the proxy is still written.
    test::writeFile(file, test::wavPcm(1, 8, 16, {1, 2, 3, 4, 5, 6, 7, 8}));
    // A path in the temporary directory that does not exist, so a blind load cannot read
    // randomness and reports the system's error text.
    setRandomDeviceForTesting(c.random_device ? "/dev/urandom" : (dir / "none").string());
    AudioRoutes routes;
    auto lane = loadLane("B", {file, {}, {}, {}}, ProxyCache{dir.path()}, routes, c.loudness, c.blind);
    // Put back before any assertion, since a failing ASSERT returns from the test and would leave
    // the missing device set.
    setRandomDeviceForTesting("/dev/urandom");
    // The loudness failure leaves its route registered; the blind failure leaves none, so it comes
    // before any route is registered.
    EXPECT_EQ(routes.size(), c.routes);
    // The proxy lands directly in the cache directory, named by the content digest with a .flac or
    // .wav extension, whether or not the load failed.
    EXPECT_TRUE(std::filesystem::exists(dir / (sha256Hex(test::readFile(file)) + ".flac")) ||
                std::filesystem::exists(dir / (sha256Hex(test::readFile(file)) + ".wav")));
    if (c.detail.empty()) {
      ASSERT_TRUE(lane.has_value()) << lane.error().message();
      // With matching off nothing is measured, so measured_lufs is empty rather than holding a
      // value.
      EXPECT_FALSE(lane->measured_lufs.has_value());
      continue;
    }
    ASSERT_FALSE(lane.has_value());
    EXPECT_EQ(lane.error().kind, c.kind);
    EXPECT_EQ(lane.error().detail, c.detail);
  }
}

TEST(LoadLane, ReportsTheFactsOfTheFile) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "takes");
  // Ten samples over three channels: the last sample completes no frame and is dropped, leaving
  // three frames.
  const std::string bytes = test::wavPcm(3, 22050, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // Byte 0xFF is not valid UTF-8; the facts below show it as the replacement character U+FFFD (EF
  // BF BD) in both name and path.
  test::writeFile(dir / "takes" / "t\xffke.wav", bytes);
  LaneSpec lane_spec{dir / "takes" / "t\xffke.wav", std::nullopt, "take-1", "01J2QX0000000000000000000A"};
  // The expected digest is set to the true one after construction, so the manifest check passes.
  lane_spec.expected_sha256 = sha256Hex(bytes);
  AudioRoutes routes;
  auto lane = loadLane("SRC", lane_spec, ProxyCache{dir.path()}, routes, LoudnessMatching::On, Blindness::Open);
  ASSERT_TRUE(lane.has_value()) << lane.error().message();
  const CandidateFacts& facts = lane->facts;
  EXPECT_EQ(facts.label, "SRC");
  EXPECT_EQ(facts.name, "t\xEF\xBF\xBDke.wav");
  EXPECT_EQ(facts.path, dir.path().string() + "/takes/t\xEF\xBF\xBDke.wav");
  EXPECT_EQ(facts.sha256, sha256Hex(bytes));
  // With Blindness::Open the audio id equals the content digest, and the route is keyed by that
  // digest.
  EXPECT_EQ(facts.audio_id, facts.sha256);
  EXPECT_EQ(facts.asset, std::optional<std::string>("take-1"));
  EXPECT_EQ(facts.project, std::optional<std::string>("01J2QX0000000000000000000A"));
  EXPECT_EQ(facts.size, bytes.size());
  EXPECT_EQ(facts.frames, 3u);  // ten samples over three channels
  EXPECT_EQ(facts.sample_rate, 22050u);
  EXPECT_EQ(facts.channels, 3u);
  ASSERT_TRUE(lane->measured_lufs.has_value());
  // This short input measures negative infinity, and measured_lufs holds that value instead of
  // being empty.
  EXPECT_EQ(*lane->measured_lufs, -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(routes.contains(facts.sha256));
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

namespace fs = std::filesystem;

// Float WAV: format tag 3, 32-bit samples.
std::string wavFloat(std::uint16_t channels, std::uint32_t rate, const std::vector<float>& samples) {
  // Builds a 32-bit integer WAV of zeros, then marks it float and copies the samples in. This
  // assumes the header ends at byte 44 with the format tag at byte 20.
  std::string pcm = test::wavPcm(channels, rate, 32, std::vector<std::int32_t>(samples.size()));
  pcm[20] = 3;  // IEEE float
  // memcpy keeps each float's bit pattern in host byte order, in place of the zeroed integer
  // sample.
  for (std::size_t i = 0; i < samples.size(); ++i) std::memcpy(&pcm[44 + 4 * i], &samples[i], 4);
  return pcm;
}

// Values fall in [-scale, scale): for scale 127, i = 1 gives 7919 % 254 = 45, and 45 - 127 = -82.
std::vector<std::int32_t> ramp(std::size_t count, std::int32_t scale) {
  std::vector<std::int32_t> samples(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<std::int32_t>((static_cast<std::int64_t>(i * 7919) % (2 * scale)) - scale);
  return samples;
}

// A loaded lane together with the proxy its route serves, copied out before the routes go away.
struct Loaded {
  LoadedLane lane;
  PlaybackProxy proxy;
};

// Loads with loudness on into a fresh AudioRoutes. On failure it records the error and returns a
// default Loaded rather than reading a route that was never registered.
Loaded loadOnce(const fs::path& file, const ProxyCache& cache) {
  AudioRoutes routes;
  auto lane = loadLane("A", {file, {}, {}, {}}, cache, routes, LoudnessMatching::On, Blindness::Open);
  EXPECT_TRUE(lane.has_value()) << lane.error().message();
  if (!lane) return {};
  // at() throws if loadLane succeeded without registering a route under the audio id.
  PlaybackProxy proxy = routes.at(lane->facts.audio_id);
  return {std::move(*lane), std::move(proxy)};
}

// A launch with the facts cached reports what decoding reported, loudness
// included, for every kind of input; the proxy it serves is the same file.
TEST(LoadLane, CachedFactsEqualDecodedFacts) {
  // Each case loads the same file twice into one cache: the second load runs with the facts file
  // the first one wrote.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"stereo 16-bit sine", test::wavSine(44100, 3.0, 997, 0.3)},
      {"mono 8-bit", test::wavPcm(1, 8000, 8, ramp(24000, 127))},
      {"three channels, 24-bit", test::wavPcm(3, 22050, 24, ramp(3 * 22050, 8388607))},
      {"float, beyond full scale", wavFloat(2, 48000, std::vector<float>(96000, 1.5f))},
      {"FLAC", test::flacStream(2, 96000, 20, ramp(2 * 96000 * 2, 524287), 4096)},
      {"ten channels: WAV proxy", test::wavPcm(10, 48000, 16, ramp(10 * 24000, 32767))},
      {"digital silence: no reading", test::wavPcm(2, 48000, 16, std::vector<std::int32_t>(96000, 0))},
      {"no frames", test::wavPcm(2, 44100, 16, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto file = dir / "lane";
    test::writeFile(file, c.bytes);
    ProxyCache cache{dir / "cache"};
    fs::create_directory(cache.dir);
    Loaded cold = loadOnce(file, cache);
    const std::string digest = cold.lane.facts.sha256;
    // Facts are stored as <digest>.facts.json in the cache directory.
    ASSERT_TRUE(fs::exists(cache.dir / (digest + ".facts.json")));
    // The first proxy's bytes, the reference for the second proxy and for the identity check.
    const std::string proxy_bytes = test::readFile(cold.proxy.path);
    Loaded warm = loadOnce(file, cache);
    EXPECT_EQ(warm.lane.facts.frames, cold.lane.facts.frames);
    EXPECT_EQ(warm.lane.facts.sample_rate, cold.lane.facts.sample_rate);
    EXPECT_EQ(warm.lane.facts.channels, cold.lane.facts.channels);
    EXPECT_EQ(warm.lane.facts.size, cold.lane.facts.size);
    EXPECT_EQ(warm.lane.facts.durationMs(), cold.lane.facts.durationMs());
    // Compares the optionals whole, so both loads must agree on whether a reading exists, not only
    // on its value.
    EXPECT_EQ(warm.lane.measured_lufs, cold.lane.measured_lufs);
    EXPECT_EQ(warm.proxy.path, cold.proxy.path);
    EXPECT_EQ(warm.proxy.kind, cold.proxy.kind);
    EXPECT_EQ(test::readFile(warm.proxy.path), proxy_bytes);
    // Both routes hold the served file to what was written: its length and
    // MD5, or its data size and block checksums.
    const PlaybackProxy written = vouchedProxy(cold.proxy.path, cold.proxy.kind, proxy_bytes);
    EXPECT_EQ(cold.proxy.identity, written.identity);
    EXPECT_EQ(warm.proxy.identity, written.identity);
    for (const auto* route : {&cold.proxy, &warm.proxy}) {
      if (written.blocks) {
        ASSERT_NE(route->blocks, nullptr);
        EXPECT_EQ(*route->blocks, *written.blocks);
      } else {
        EXPECT_EQ(route->blocks, nullptr);
      }
    }
    // And both are what decoding the file says.
    auto audio = decodeAudio(file);
    ASSERT_TRUE(audio.has_value());
    EXPECT_EQ(warm.lane.facts.frames, audio->samples.size() / audio->channels);
    auto facts = readFactsFile(cache, digest);
    ASSERT_TRUE(facts.has_value()) << facts.error();
    EXPECT_EQ(facts->bits, audio->bits);
    EXPECT_EQ(facts->layout, audio->layout);
  }
}

// Facts that cannot be trusted are ignored: the lane is decoded again, reports
// the true facts, and the file is rewritten.
TEST(LoadLane, UntrustedFactsAreIgnoredAndRewritten) {
  test::TempDir dir;
  const auto file = dir / "take.wav";
  test::writeFile(file, test::wavSine(48000, 2.0, 440, 0.5));
  ProxyCache cache{dir / "cache"};
  fs::create_directory(cache.dir);
  Loaded first = loadOnce(file, cache);
  const std::string digest = first.lane.facts.sha256;
  const fs::path facts_path = cache.dir / (digest + ".facts.json");
  const std::string good = test::readFile(facts_path);

  LaneFacts lying = *readFactsFile(cache, digest);
  lying.frames += 4096;  // the proxy's STREAMINFO says otherwise
  lying.loudness = -1.0;
  // lying keeps the real rate but has wrong frames and loudness; other_rate restores the frames
  // and changes only the rate, so each case holds one disagreement.
  LaneFacts other_rate = lying;
  other_rate.frames -= 4096;
  other_rate.sample_rate = 44100;
  // A digest of another content: the file parses but is not this content's.
  const std::string foreign_digest(64, 'f');
  struct Case {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"not JSON", [&] { test::writeFile(facts_path, "{\"frames\": 9"); }},
      {"another content's facts", [&] { test::writeFile(facts_path, serializeFacts(foreign_digest, lying)); }},
      {"disagrees with the proxy's frames", [&] { test::writeFile(facts_path, serializeFacts(digest, lying)); }},
      {"disagrees with the proxy's rate", [&] { test::writeFile(facts_path, serializeFacts(digest, other_rate)); }},
      {"empty", [&] { test::writeFile(facts_path, ""); }},
      {"a hand-edited loudness",
       [&] {
         // Replaces the lufs value up to the closing brace and keeps the object's shape, so the
         // file still parses.
         std::string text = good;
         const auto at = text.find("\"lufs\":");
         ASSERT_NE(at, std::string::npos);
         text.replace(at, text.find('}', at) - at, "\"lufs\":-40.0");
         test::writeFile(facts_path, text);
       }},
      {"a cached loudness error put in by hand",
       [&] {
         std::string text = good;
         // Swaps the whole lufs object, closing brace included, for an error object, as if a
         // measuring error had been cached.
         const auto at = text.find("{\"lufs\":");
         text.replace(at, text.find('}', at) + 1 - at, "{\"error\":\"loudness measure: broken\"}");
         test::writeFile(facts_path, text);
       }},
      {"a directory", [&] {
         // A directory at the facts path cannot be read as a facts file.
         fs::remove(facts_path);
         fs::create_directory(facts_path);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all clears whatever the last case left, the directory included; the previous load had
    // rewritten the good file.
    fs::remove_all(facts_path);
    c.spoil();
    Loaded again = loadOnce(file, cache);
    EXPECT_EQ(again.lane.facts.frames, first.lane.facts.frames);
    EXPECT_EQ(again.lane.facts.sample_rate, first.lane.facts.sample_rate);
    EXPECT_EQ(again.lane.measured_lufs, first.lane.measured_lufs);
    // If the directory is still in place, there is no rewritten text to compare.
    if (!fs::is_directory(facts_path)) {
      EXPECT_EQ(test::readFile(facts_path), good);
    }
  }
}

// A proxy missing or damaged beside good facts is written again, and so is
// one that is not the proxy of these samples when the lane is decoded.
TEST(LoadLane, AProxyThatDisagreesWithItsFactsIsReplaced) {
  test::TempDir dir;
  const auto file = dir / "take.wav";
  test::writeFile(file, test::wavSine(48000, 2.0, 440, 0.5));
  // Another content with the same rate, channels, bits and length.
  const auto other_file = dir / "other.wav";
  // 441 Hz instead of 440: the same shape with different samples.
  test::writeFile(other_file, test::wavSine(48000, 2.0, 441, 0.5));
  ProxyCache cache{dir / "cache"};
  fs::create_directory(cache.dir);
  // The other content's proxy is written first, into the same cache, so its bytes can be planted
  // later.
  const std::string other_proxy = test::readFile(loadOnce(other_file, cache).proxy.path);
  Loaded first = loadOnce(file, cache);
  const std::string proxy_bytes = test::readFile(first.proxy.path);
  const fs::path facts_path = cache.dir / (first.lane.facts.sha256 + ".facts.json");
  const std::string facts_text = test::readFile(facts_path);
  // The first 42 bytes are the FLAC marker, a block header and STREAMINFO, whose MD5 of the
  // samples tells the two proxies apart.
  ASSERT_NE(other_proxy.substr(0, 42), proxy_bytes.substr(0, 42));
  // STREAMINFO's rate, channels, bits and length agree.
  ASSERT_EQ(other_proxy.substr(18, 8), proxy_bytes.substr(18, 8));
  struct Case {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"missing", [&] { fs::remove(first.proxy.path); }},
      {"truncated", [&] { test::writeFile(first.proxy.path, proxy_bytes.substr(0, 20)); }},
      {"cut to half, header intact", [&] { test::writeFile(first.proxy.path, proxy_bytes.substr(0, proxy_bytes.size() / 2)); }},
      {"one byte longer", [&] { test::writeFile(first.proxy.path, proxy_bytes + "x"); }},
      {"another content's proxy of the same format",
       [&] { test::writeFile(first.proxy.path, other_proxy); }},
      {"another content's proxy, the same length",
       [&] {
         std::string same_length = other_proxy;
         // Padded with zeros or cut to this proxy's exact length, so a length check cannot catch
         // it.
         same_length.resize(proxy_bytes.size(), '\0');
         test::writeFile(first.proxy.path, same_length);
       }},
      {"another content's proxy and no facts: the decoded samples' MD5 differs",
       [&] {
         test::writeFile(first.proxy.path, other_proxy);
         fs::remove(facts_path);
       }},
  };
  // Cases run in order without restoring anything: each load should put the good proxy back, and
  // the next case damages that one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    Loaded again = loadOnce(file, cache);
    EXPECT_EQ(test::readFile(again.proxy.path), proxy_bytes);
    EXPECT_EQ(again.lane.measured_lufs, first.lane.measured_lufs);
    // The facts file ends as it started, which also holds after the last case removed it and the
    // load wrote it again.
    EXPECT_EQ(test::readFile(facts_path), facts_text);
  }
}

// A WAV proxy carries nothing of its content: beside its facts it is trusted
// only with its block checksums, whole and of its own content. Without them it
// is written again, and so are they.
TEST(LoadLane, AWavProxyIsTrustedOnlyWithItsOwnChecksums) {
  test::TempDir dir;
  const auto file = dir / "wide.wav";
  // Ten channels give a WAV proxy; the other file differs only in ramp scale, so its proxy has the
  // same size.
  test::writeFile(file, test::wavPcm(10, 48000, 16, ramp(10 * 24000, 32767)));
  const auto other_file = dir / "other.wav";
  test::writeFile(other_file, test::wavPcm(10, 48000, 16, ramp(10 * 24000, 32000)));
  ProxyCache cache{dir / "cache"};
  fs::create_directory(cache.dir);
  Loaded other = loadOnce(other_file, cache);
  Loaded first = loadOnce(file, cache);
  ASSERT_EQ(first.proxy.kind, ProxyKind::Wav);
  const std::string proxy_bytes = test::readFile(first.proxy.path);
  const std::string other_proxy = test::readFile(other.proxy.path);
  // Equal sizes mean the data size alone cannot tell the two proxies apart.
  ASSERT_EQ(proxy_bytes.size(), other_proxy.size());
  // Block checksums sit beside the proxy as <digest>.crc.
  const fs::path checksums = cache.dir / (first.lane.facts.sha256 + ".crc");
  const fs::path other_checksums = cache.dir / (other.lane.facts.sha256 + ".crc");
  const std::string good = test::readFile(checksums);
  struct Case {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"missing", [&] { fs::remove(checksums); }},
      {"one bit flipped",
       [&] {
         std::string bytes = good;
         // Flips one bit, so the checksum file differs from the good one in a single place.
         bytes[30] = static_cast<char>(bytes[30] ^ 1);
         test::writeFile(checksums, bytes);
       }},
      {"another content's", [&] { fs::copy_file(other_checksums, checksums, fs::copy_options::overwrite_existing); }},
      {"the proxy and its checksums both another content's",
       [&] {
         // The proxy and the checksums now agree with each other but are the other content's, so
         // agreement between them is not enough.
         test::writeFile(first.proxy.path, other_proxy);
         fs::copy_file(other_checksums, checksums, fs::copy_options::overwrite_existing);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    Loaded again = loadOnce(file, cache);
    EXPECT_TRUE(test::readFile(again.proxy.path) == proxy_bytes);
    EXPECT_TRUE(test::readFile(checksums) == good);
    ASSERT_NE(again.proxy.blocks, nullptr);
    // The served blocks must equal those computed from the good proxy bytes.
    EXPECT_EQ(*again.proxy.blocks, *vouchedProxy(again.proxy.path, ProxyKind::Wav, proxy_bytes).blocks);
  }
}

// A cache that cannot take the proxy fails the launch with a message about
// the cache, never one that blames the input file.
TEST(LoadLane, ACacheThatCannotTakeTheProxyIsNamedInTheFailure) {
  test::TempDir dir;
  const auto file = dir / "take.wav";
  const std::string bytes = test::wavSine(48000, 0.5, 440, 0.5);
  test::writeFile(file, bytes);
  ProxyCache cache{dir / "cache"};
  fs::create_directory(cache.dir);
  // A non-empty directory under the proxy's name cannot be renamed over.
  fs::create_directory(cache.dir / (sha256Hex(bytes) + ".flac"));
  // A file inside keeps the directory non-empty.
  test::writeFile(cache.dir / (sha256Hex(bytes) + ".flac") / "keep", "x");
  AudioRoutes routes;
  // With loudness off, no loudness failure can come first, so the error comes from the proxy
  // write.
  auto lane = loadLane("A", {file, {}, {}, {}}, cache, routes, LoudnessMatching::Off, Blindness::Open);
  ASSERT_FALSE(lane.has_value());
  EXPECT_EQ(lane.error().kind, LaunchError::Kind::Plain);
  EXPECT_TRUE(lane.error().message().starts_with("cannot write to the proxy cache " + cache.dir.string() + ": "))
      << lane.error().message();
  EXPECT_EQ(lane.error().message().find(file.string()), std::string::npos);
}

}  // namespace
}  // namespace qm
