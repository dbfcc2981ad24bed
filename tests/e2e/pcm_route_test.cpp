// The page route of the real binary over real sockets: pages of each lane
// against the reference decode of its proxy, the query's refusals, the guard,
// and proxies damaged while the workbench is open.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "common/json_text.h"
#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ServingProcess;
using test::TempDir;

// Every lane runs at this rate unless a test gives `Lane::rate` another value.
constexpr std::uint32_t kRate = 48000;
// 17 FLAC blocks of 4096 frames and a partial one.
constexpr std::uint64_t kFrames = 17 * 4096 + 1000;

// A tone under noise per channel within the signed range of `bits`.
std::vector<std::int32_t> samples(std::uint16_t channels, std::uint32_t bits, std::uint32_t seed) {
  std::mt19937 noise(seed);
  std::uniform_real_distribution<double> spread(-0.1, 0.1);
  // The largest positive value for `bits`, 2^(bits-1) - 1: 32767 for 16 bits, 127 for 8. The
  // tone's 0.8 plus at most 0.1 of noise keeps every sample within 0.9 of it, so nothing clips.
  const double high = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
  std::vector<std::int32_t> out;
  // Samples are interleaved frame by frame, so the vector holds kFrames × channels values; each
  // channel's tone frequency grows with its index.
  for (std::uint64_t i = 0; i < kFrames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      out.push_back(static_cast<std::int32_t>(
          std::lround(high * (0.8 * std::sin(0.002 * (c + 1) * static_cast<double>(i)) + spread(noise)))));
  return out;
}

struct Lane {
  std::string label;
  std::uint16_t channels;
  std::uint32_t bits;
  std::vector<std::int32_t> samples;
  std::uint32_t rate = kRate;
  // `audio` and `sha256` stay empty until the constructor reads the session document, and stay
  // empty if the server never becomes ready.
  std::string audio = {};  // the session document's address
  std::string sha256 = {};
};

// By default A, B and SRC: a 16-bit stereo and an 8-bit mono FLAC proxy, and
// a 24-bit 10-channel WAV proxy.
struct Served {
  TempDir dir;
  std::vector<Lane> lanes;
  std::unique_ptr<ServingProcess> server;

  // The default lanes use seeds 1, 2 and 3, so each test sees the same samples on every run.
  explicit Served(std::vector<Lane> given = {{"A", 2, 16, samples(2, 16, 1)},
                                             {"B", 1, 8, samples(1, 8, 2)},
                                             {"SRC", 10, 24, samples(10, 24, 3)}},
                  std::vector<std::string> options_given = {})
      : lanes(std::move(given)) {
    // Each lane is written as `<label>.wav` in the temporary directory; the relative names passed
    // below resolve there because the process runs with that directory as its working directory.
    for (const auto& lane : lanes)
      test::writeFile(dir / (lane.label + ".wav"),
                      test::wavPcm(lane.channels, lane.rate, static_cast<std::uint16_t>(lane.bits), lane.samples));
    test::ProcessOptions options;
    // Only the first two lanes become candidates; a third lane is passed as `--source`, and with
    // two lanes no source is given.
    options.args = {"A.wav", "B.wav"};
    if (lanes.size() == 3) options.args.insert(options.args.end(), {"--source", "SRC.wav"});
    options.args.insert(options.args.end(), options_given.begin(), options_given.end());
    options.env["XDG_CACHE_HOME"] = (dir / "cache").string();
    options.cwd = dir.path();
    server = std::make_unique<ServingProcess>(options);
    // On a failed start the lanes keep empty addresses; every test asserts `ready()` before using
    // them.
    if (!server->ready()) return;
    auto document = Json::parse(get("/session").body);
    for (const auto& entry : document["candidates"]) {
      // The lane is chosen by the document's label: "A" goes to lanes[0] and any other candidate
      // to lanes[1], whichever file that label was given.
      Lane& lane = entry["label"] == "A" ? lanes[0] : lanes[1];
      lane.audio = entry["audio"];
      // A candidate without `sha256` gets an empty string, while the source's fields are read
      // directly.
      lane.sha256 = entry.value("sha256", "");
    }
    if (lanes.size() == 3) {
      lanes[2].audio = document["source"]["audio"];
      lanes[2].sha256 = document["source"]["sha256"];
    }
  }
  // Without the token only a Host header is sent; with it the page headers replace that list
  // entirely.
  test::HttpResponse get(const std::string& target, bool with_token = true) const {
    std::vector<std::pair<std::string, std::string>> headers = {{"Host", "127.0.0.1:" + std::to_string(server->port())}};
    if (with_token) headers = server->pageHeaders();
    return test::httpRequest(server->port(), "GET", target, headers);
  }
  // Proxies live under the cache directory, named by the lane's hash from the session document
  // plus the given extension.
  fs::path proxy(const Lane& lane, const char* extension) const {
    return dir / "cache" / "quellmark-compare" / (lane.sha256 + extension);
  }
  std::string page(const Lane& lane, std::uint64_t start, std::uint64_t frames) const {
    return lane.audio + "/pcm?start=" + std::to_string(start) + "&frames=" + std::to_string(frames);
  }
};

// The FLAC proxy's samples as the reference decoder gives them.
std::vector<std::int32_t> referenceDecode(const fs::path& proxy, std::uint32_t bits) {
  test::ProcessOptions options;
  // Runs the flac tool to decode the proxy silently to standard output as raw little-endian signed
  // samples, overwriting without prompting.
  options.args = {"-d", "-s", "-f", "-c", "--force-raw-format", "--endian=little", "--sign=signed", proxy.string()};
  auto reference = test::runProcess("/usr/bin/flac", options);
  EXPECT_EQ(reference.status, 0) << reference.err;
  // Raw sample width is bits / 8 bytes, so the 16-bit lane reads 2 bytes per sample and the 8-bit
  // lane 1.
  return test::rawSamples(reference.out, static_cast<int>(bits / 8));
}

TEST(PcmRoute, PagesEqualTheReferenceDecodeOfEachProxy) {
  Served served;
  ASSERT_TRUE(served.server->ready());
  std::mt19937 pick(19);
  for (const auto& lane : served.lanes) {
    SCOPED_TRACE("lane " + lane.label);
    // Lanes of more than eight channels have a WAV proxy, which FLAC's eight-channel limit
    // requires, so their own samples are the expectation; the assertion below checks that each
    // FLAC proxy is lossless.
    const bool wav = lane.channels > 8;
    const auto expected = wav ? lane.samples : referenceDecode(served.proxy(lane, ".flac"), lane.bits);
    ASSERT_EQ(expected, lane.samples);
    // The fixed windows take the first 65536 frames, 4098 frames from 4095 that cross two block
    // boundaries, the final partial 1000 frames, the last frame with far more asked, and 4999
    // frames stopping one short of the end.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> windows = {
        {0, 65536}, {4095, 4098}, {kFrames - 1000, 1000}, {kFrames - 1, 65536}, {kFrames - 5000, 4999}};
    // Eight more windows come from a fixed seed, so they repeat on every run; a start near the end
    // with up to 20000 frames often overruns the lane.
    for (int i = 0; i < 8; ++i)
      windows.push_back({std::uniform_int_distribution<std::uint64_t>(0, kFrames - 1)(pick),
                         std::uniform_int_distribution<std::uint64_t>(1, 20000)(pick)});
    for (const auto& [start, frames] : windows) {
      SCOPED_TRACE("start " + std::to_string(start) + ", frames " + std::to_string(frames));
      auto answer = served.get(served.page(lane, start, frames));
      ASSERT_EQ(answer.status, 200) << answer.body;
      // An overrunning request is shortened to the frames that remain: a start of kFrames - 1 with
      // 65536 asked answers 1 frame.
      const std::uint64_t served_frames = std::min(frames, kFrames - start);
      // Depths up to 16 bits, the 8-bit lane included, arrive as s16 and deeper ones as s32, with
      // values equal to the lane's own samples.
      const std::string width = lane.bits <= 16 ? "s16" : "s32";
      const std::vector<std::pair<std::string, std::string>> headers = {
          {"Content-Type", "application/octet-stream"},
          {"Cache-Control", "no-store"},
          {"X-Quellmark-Sample-Format", width},
          {"X-Quellmark-Bits", std::to_string(lane.bits)},
          {"X-Quellmark-Channels", std::to_string(lane.channels)},
          {"X-Quellmark-Rate", std::to_string(kRate)},
          {"X-Quellmark-Source-Rate", std::to_string(kRate)},
          {"X-Quellmark-Lane-Frames", std::to_string(kFrames)},
          {"X-Quellmark-Start", std::to_string(start)},
          {"X-Quellmark-Frames", std::to_string(served_frames)}};
      for (const auto& [name, value] : headers) EXPECT_EQ(answer.header(name), value) << name;
      // Interleaving puts frame `start` at index start × channels: for SRC at 4095 that is index
      // 40950.
      const auto from = expected.begin() + static_cast<std::ptrdiff_t>(start * lane.channels);
      EXPECT_EQ(test::rawSamples(answer.body, width == "s16" ? 2 : 4),
                std::vector<std::int32_t>(from, from + static_cast<std::ptrdiff_t>(served_frames * lane.channels)));
    }
  }
}

// Pages are decoded off the server's loop, several at once: answers asked
// together from many connections, with the session document between them,
// equal the same answers asked one at a time.
TEST(PcmRoute, PagesAskedTogetherEqualPagesAskedAlone) {
  Served served;
  ASSERT_TRUE(served.server->ready());
  std::vector<std::string> targets = {"/session"};
  for (const auto& lane : served.lanes) {
    // Four starts per lane with 40000 frames each; the page at kFrames - 10 is shortened to 10
    // frames and the one at 0 spans several blocks.
    for (std::uint64_t start : {std::uint64_t{0}, std::uint64_t{4095}, kFrames / 2, kFrames - 10}) {
      targets.push_back(served.page(lane, start, 40000));
    }
  }
  // Each target is first asked alone, in order, to give the bodies the concurrent answers must
  // match.
  std::vector<std::string> alone;
  for (const auto& target : targets) {
    auto answer = served.get(target);
    ASSERT_EQ(answer.status, 200) << target;
    alone.push_back(answer.body);
  }
  constexpr std::size_t kRounds = 3;
  // Every target is asked three times at once; each thread writes only its own slot, and all are
  // joined before any slot is read.
  std::vector<test::HttpResponse> together(targets.size() * kRounds);
  std::vector<std::thread> askers;
  for (std::size_t i = 0; i < together.size(); ++i) {
    askers.emplace_back([&, i] { together[i] = served.get(targets[i % targets.size()]); });
  }
  for (auto& asker : askers) asker.join();
  for (std::size_t i = 0; i < together.size(); ++i) {
    SCOPED_TRACE(targets[i % targets.size()]);
    EXPECT_EQ(together[i].status, 200);
    EXPECT_TRUE(together[i].body == alone[i % targets.size()]);
  }
}

TEST(PcmRoute, ALaneAtAnotherRateIsServedAsFloatsAtLaneARate) {
  // A runs at 44100 Hz and 16 bits and B at 96000 Hz and 24 bits, so B is resampled to A's rate.
  Served served({{"A", 2, 16, samples(2, 16, 4), 44100}, {"B", 2, 24, samples(2, 24, 5), 96000}});
  ASSERT_TRUE(served.server->ready());
  // ceil(kFrames × 44100 / 96000)
  const std::uint64_t lane_frames = (kFrames * 44100 + 95999) / 96000;
  struct Case {
    const char* name;
    const Lane& lane;
    std::uint64_t start;
    std::uint64_t frames;
    std::string format;
    std::string source_rate;
    std::string lane_frames;
    std::uint64_t answered;
  };
  // The last case starts at B's final frame in A's rate and asks for 5000, so only 1 frame is
  // answered.
  const Case cases[] = {
      {"A at its own rate", served.lanes[0], 100, 5000, "s16", "44100", std::to_string(kFrames), 5000},
      {"B resampled", served.lanes[1], 100, 5000, "f32", "96000", std::to_string(lane_frames), 5000},
      {"B's last frame", served.lanes[1], lane_frames - 1, 5000, "f32", "96000", std::to_string(lane_frames), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = served.get(served.page(c.lane, c.start, c.frames));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("X-Quellmark-Sample-Format"), c.format);
    EXPECT_EQ(answer.header("X-Quellmark-Bits"), std::to_string(c.lane.bits));
    EXPECT_EQ(answer.header("X-Quellmark-Rate"), "44100");
    EXPECT_EQ(answer.header("X-Quellmark-Source-Rate"), c.source_rate);
    EXPECT_EQ(answer.header("X-Quellmark-Lane-Frames"), c.lane_frames);
    EXPECT_EQ(answer.header("X-Quellmark-Frames"), std::to_string(c.answered));
    // Both lanes are stereo: answered frames × 2 channels × 2 bytes for s16 or 4 for f32.
    EXPECT_EQ(answer.body.size(), c.answered * 2 * (c.format == "s16" ? 2 : 4));
  }
  // A start equal to the resampled length is past B's end and is refused.
  EXPECT_EQ(served.get(served.page(served.lanes[1], lane_frames, 1)).status, 400);
}

TEST(PcmRoute, ResampledPagesEqualTheLaneResampledInOneGoAndEachOtherAtEveryRatio) {
  struct Case {
    const char* name;
    std::uint32_t lane_a_rate;
    std::uint32_t lane_b_rate;
  };
  // The ratios cover halving, quartering, 44.1 against 48 kHz in both directions, and a 22050 Hz
  // lane A.
  const Case cases[] = {
      {"96 kHz at 48 kHz", 48000, 96000},      {"192 kHz at 48 kHz", 48000, 192000},
      {"88.2 kHz at 44.1 kHz", 44100, 88200},  {"44.1 kHz at 22.05 kHz", 22050, 44100},
      {"44.1 kHz at 48 kHz", 48000, 44100},    {"48 kHz at 44.1 kHz", 44100, 48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Served served({{"A", 2, 16, samples(2, 16, 6), c.lane_a_rate}, {"B", 2, 24, samples(2, 24, 7), c.lane_b_rate}});
    ASSERT_TRUE(served.server->ready());
    const Lane& lane = served.lanes[1];
    // The resampled length, rounded up the same way as in the fixed-ratio test above.
    const std::uint64_t lane_frames = (kFrames * c.lane_a_rate + c.lane_b_rate - 1) / c.lane_b_rate;
    // Every page of lane B must come back as 32-bit floats with status 200.
    const auto frames_of = [&](std::uint64_t start, std::uint64_t frames) {
      auto answer = served.get(served.page(lane, start, frames));
      EXPECT_EQ(answer.status, 200) << answer.body;
      EXPECT_EQ(answer.header("X-Quellmark-Sample-Format"), "f32");
      return test::rawSamples(answer.body, 4);
    };
    // The whole lane in one page: one resampler from its first frame to its last.
    const auto whole = frames_of(0, lane_frames);
    ASSERT_EQ(whole.size(), lane_frames * 2);
    // Pages anywhere, each resampled from a frame of its own, hold the whole
    // lane's samples, bar libsoxr's rare double-precision rounding.
    std::mt19937 pick(23);
    test::FloatAgreement with_whole;
    for (int i = 0; i < 12; ++i) {
      const std::uint64_t start = std::uniform_int_distribution<std::uint64_t>(0, lane_frames - 1)(pick);
      const std::uint64_t frames = std::uniform_int_distribution<std::uint64_t>(1, 20000)(pick);
      const auto page = frames_of(start, frames);
      ASSERT_EQ(page.size(), std::min(frames, lane_frames - start) * 2);
      for (std::size_t k = 0; k < page.size(); ++k)
        with_whole.add(static_cast<std::uint32_t>(page[k]), static_cast<std::uint32_t>(whole[start * 2 + k]));
    }
    EXPECT_EQ(with_whole.further, 0u);
    // No sample may differ by more than rounding, and rounded differences may touch at most one in
    // 100,000 compared samples.
    EXPECT_LE(with_whole.rounded_apart * 100000, with_whole.compared) << with_whole.rounded_apart;
    // Overlapping pages agree where they overlap.
    const std::uint64_t middle = lane_frames / 3;
    const auto first = frames_of(middle, 8000);
    test::FloatAgreement with_each_other;
    // The later page's k-th sample matches the first page's sample k + offset × 2, until the first
    // page runs out: at offset 4097 that leaves 3903 frames, or 7806 samples.
    for (std::uint64_t offset : {1u, 2u, 3u, 147u, 160u, 4097u}) {
      const auto later = frames_of(middle + offset, 8000);
      for (std::size_t k = 0; k + offset * 2 < first.size(); ++k)
        with_each_other.add(static_cast<std::uint32_t>(later[k]), static_cast<std::uint32_t>(first[k + offset * 2]));
    }
    EXPECT_EQ(with_each_other.further, 0u);
    EXPECT_LE(with_each_other.rounded_apart * 100000, with_each_other.compared) << with_each_other.rounded_apart;
  }
}

TEST(PcmRoute, BlindLanesShowOneDepthWhateverTheirOwn) {
  // Which file becomes A is drawn at launch: lanes[0] and lanes[1] here are
  // the files, not the labels.
  Served served({{"A", 2, 16, samples(2, 16, 6)}, {"B", 2, 24, samples(2, 24, 7)}}, {"--blind"});
  ASSERT_TRUE(served.server->ready());
  std::vector<std::int32_t> shifted;
  // In 24-bit depth the 16-bit file's samples are expected scaled by 256, an eight-bit shift.
  for (std::int32_t sample : served.lanes[0].samples) shifted.push_back(sample * 256);
  const std::vector<std::int32_t>& deep = served.lanes[1].samples;
  const std::uint64_t start = 5000;
  const std::uint64_t frames = 3000;
  // A stereo window of 3000 frames from frame 5000, taken from interleaved samples.
  auto window = [&](const std::vector<std::int32_t>& all) {
    return std::vector<std::int32_t>(all.begin() + start * 2, all.begin() + (start + frames) * 2);
  };
  std::vector<std::vector<std::int32_t>> pages;
  for (const auto& lane : served.lanes) {
    auto answer = served.get(served.page(lane, start, frames));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("X-Quellmark-Sample-Format"), "s32");
    EXPECT_EQ(answer.header("X-Quellmark-Bits"), "24");
    pages.push_back(test::rawSamples(answer.body, 4));
  }
  // Blind launch decides which label got which file, so the page that equals the 24-bit file marks
  // the swap, and the other page must then equal the scaled 16-bit file.
  const bool swapped = pages[0] == window(deep);
  EXPECT_EQ(pages[swapped ? 1 : 0], window(shifted));
  EXPECT_EQ(pages[swapped ? 0 : 1], window(deep));
}

TEST(PcmRoute, RefusesBadQueriesUnknownLanesAndUnadmittedRequests) {
  Served served;
  ASSERT_TRUE(served.server->ready());
  const std::string a = served.lanes[0].audio + "/pcm";
  struct Case {
    const char* name;
    std::string target;
    bool with_token;
    int status;
    std::string body;
  };
  // Error bodies are compact JSON objects holding only an "error" member.
  auto error = [](const std::string& message) { return R"({"error":")" + message + R"("})"; };
  const std::string required = error("start and frames are both required");
  const std::string unknown = error("unknown query parameter: only start and frames are accepted");
  // Empty or bare values fall under the digits rule; 19 digits are refused before any range check,
  // while 18 nines pass it and fail against the lane's end. Leading zeros are accepted, and so is
  // a `token` among the parameters.
  const Case cases[] = {
      {"no query", a, true, 400, required},
      {"empty query", a + "?", true, 400, required},
      {"start only", a + "?start=0", true, 400, required},
      {"frames only", a + "?frames=1", true, 400, required},
      {"start twice", a + "?start=0&frames=1&start=0", true, 400, error("start is given more than once")},
      {"frames twice", a + "?frames=1&start=0&frames=1", true, 400, error("frames is given more than once")},
      {"unknown parameter", a + "?start=0&frames=1&x=1", true, 400, unknown},
      {"doubled ampersand", a + "?start=0&&frames=1", true, 400, unknown},
      {"trailing ampersand", a + "?start=0&frames=1&", true, 400, unknown},
      {"sign", a + "?start=+1&frames=1", true, 400, error("start must be at most 18 decimal digits")},
      {"negative", a + "?start=-1&frames=1", true, 400, error("start must be at most 18 decimal digits")},
      {"space", a + "?start=%201&frames=1", true, 400, error("start must be at most 18 decimal digits")},
      {"empty value", a + "?start=&frames=1", true, 400, error("start must be at most 18 decimal digits")},
      {"no value", a + "?start&frames=1", true, 400, error("start must be at most 18 decimal digits")},
      {"hexadecimal", a + "?start=0&frames=0x10", true, 400, error("frames must be at most 18 decimal digits")},
      {"19 digits", a + "?start=0&frames=1000000000000000000", true, 400,
       error("frames must be at most 18 decimal digits")},
      {"no frames", a + "?start=0&frames=0", true, 400, error("frames must be between 1 and 1048576")},
      {"too many frames", a + "?start=0&frames=1048577", true, 400, error("frames must be between 1 and 1048576")},
      {"start at the end", a + "?start=" + std::to_string(kFrames) + "&frames=1", true, 400,
       error("start is at or past the lane's end")},
      {"18 digits of start", a + "?start=999999999999999999&frames=1", true, 400,
       error("start is at or past the lane's end")},
      {"leading zeros and the token among the parameters", a + "?frames=0002&token=x&start=007", true, 200, ""},
      {"unknown lane", "/audio/" + std::string(64, '0') + "/pcm?start=0&frames=1", true, 404, "not found"},
      {"no lane", "/audio//pcm?start=0&frames=1", true, 404, "not found"},
      {"no token", a + "?start=0&frames=1", false, 403, "forbidden"},
      {"wrong token", a + "?start=0&frames=1&token=" + std::string(32, '0'), false, 403, "forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = served.get(c.target, c.with_token);
    EXPECT_EQ(answer.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(answer.body, c.body);
    }
    // Every answer, refused or served, carries no-store.
    EXPECT_EQ(answer.header("Cache-Control"), "no-store");
  }
}

TEST(PcmRoute, ADamagedProxyAnswersThatThePlaybackCopyIsDamaged) {
  Served served;
  ASSERT_TRUE(served.server->ready());
  const auto& a = served.lanes[0];
  const auto& b = served.lanes[1];
  const auto& src = served.lanes[2];
  // Builds the expected 500 body naming the lane's label.
  const auto damaged = [](const std::string& label) {
    return R"({"category":"damaged","error":"Lane )" + label +
           R"('s playback copy is damaged: run `quellmark-compare` again to make a new one"})";
  };
  // One bit flipped in the middle of A's proxy.
  {
    // Flips bit 0x10 of the byte at half the file size: read it, step back one byte, and overwrite
    // it in place; the block closes the file before any request.
    std::fstream file(served.proxy(a, ".flac"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(fs::file_size(served.proxy(a, ".flac")) / 2));
    char byte = 0;
    file.read(&byte, 1);
    file.seekp(-1, std::ios::cur);
    byte = static_cast<char>(byte ^ 0x10);
    file.write(&byte, 1);
  }
  // B's and SRC's proxies cut in half.
  fs::resize_file(served.proxy(b, ".flac"), fs::file_size(served.proxy(b, ".flac")) / 2);
  // SRC's WAV proxy is also cut to half its size.
  fs::resize_file(served.proxy(src, ".wav"), fs::file_size(served.proxy(src, ".wav")) / 2);
  struct Case {
    const char* name;
    std::string target;
    int status;
    std::string label;
  };
  // A's first 4096 frames still decode, since the flipped byte sits at the middle of the file,
  // while B's and SRC's truncated copies are refused even from frame 0.
  const Case cases[] = {
      {"A whole", served.page(a, 0, kFrames), 500, "A"},
      {"A's first block, before the flipped bit", served.page(a, 0, 4096), 200, "A"},
      {"B's second half", served.page(b, kFrames / 2, kFrames), 500, "B"},
      {"B's end", served.page(b, kFrames - 1, 1), 500, "B"},
      {"B's start: the copy is not the length it was written", served.page(b, 0, 1), 500, "B"},
      {"SRC anywhere: its data chunk is shorter than it says", served.page(src, 0, 1), 500, "SRC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = served.get(c.target);
    EXPECT_EQ(answer.status, c.status);
    // Only refusals have their body and type checked; the undamaged first block of A is checked by
    // status alone.
    if (c.status == 500) {
      EXPECT_EQ(answer.body, damaged(c.label));
      EXPECT_EQ(answer.header("Content-Type"), "application/json");
    }
  }
}

}  // namespace
}  // namespace qm
