// Pages decoded from real proxy files, written by the proxy encoder and
// checked against the reference `flac` decoder and the samples encoded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <random>

#include "cache/block_checksums.h"
#include "playback/pcm_page.h"
#include "test_support.h"
#include "whole_lane.h"

namespace qm {
namespace {

using test::TempDir;

constexpr std::uint32_t kRate = 48000;
// Three whole FLAC blocks of 4096 frames and a last, partial one.
constexpr std::size_t kFrames = 3 * 4096 + 1234;

// A tone under noise per channel, spanning the signed range of `bits`, with
// both extremes in the first two frames.
DecodedAudio audio(std::uint16_t channels, std::uint32_t bits, std::size_t frames) {
  DecodedAudio a;
  a.channels = channels;
  a.bits = bits;
  a.sample_rate = kRate;
  const double high = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
  std::mt19937 noise(bits * 31 + channels);
  std::uniform_real_distribution<double> spread(-0.2, 0.2);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c) {
      double value = 0.7 * std::sin(0.003 * (c + 1) * static_cast<double>(i)) + spread(noise);
      if (i < 2) value = i == 0 ? -1.0 - 1.0 / high : 1.0;
      a.samples.push_back(static_cast<std::int32_t>(std::lround(value * high)));
    }
  return a;
}

// The proxy of `source` as a file, opened for reading, and what a launch
// that wrote it vouches for.
class ProxyFile {
 public:
  ProxyFile(const DecodedAudio& source, ProxyKind kind) : path_(dir_ / (kind == ProxyKind::Flac ? "p.flac" : "p.wav")) {
    auto bytes = encodeProxy(source, kind);
    EXPECT_TRUE(bytes.has_value());
    test::writeFile(path_, bytes.value_or(""));
    vouched_ = vouchedProxy(path_, kind, bytes.value_or(""));
    reopen();
  }
  ~ProxyFile() { ::close(fd_); }
  void reopen() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  }
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return std::filesystem::file_size(path_); }
  int fd() const { return fd_; }
  const PlaybackProxy& vouched() const { return vouched_; }

 private:
  TempDir dir_;
  std::filesystem::path path_;
  PlaybackProxy vouched_;
  int fd_ = -1;
};

std::expected<ServedLane, PlaybackDamaged> served(const ProxyFile& proxy, const DecodedAudio& source,
                                                  std::uint64_t frames) {
  return openServedLane(proxy.fd(), proxy.size(), proxy.vouched(), LaneShape{frames, source.sample_rate, source.channels},
                        source.sample_rate);
}

// The page's samples as integers.
std::vector<std::int32_t> pageSamples(const PcmPage& page, const ServedLane& lane) {
  return test::rawSamples(page.bytes, static_cast<int>(sampleBytes(lane.format)));
}

struct Window {
  std::uint64_t start;
  std::uint64_t frames;
};

// Fixed windows at the edges of blocks and of the lane, then random ones.
std::vector<Window> windows() {
  std::vector<Window> all = {{0, 1},          {0, kFrames},    {4095, 2},           {4096, 4096},
                             {4097, 8191},    {kFrames - 1, 1}, {kFrames - 1234, 1234}, {kFrames - 1300, 65536},
                             {12287, 1}};
  std::mt19937 pick(7);
  for (int i = 0; i < 24; ++i) {
    const std::uint64_t start = std::uniform_int_distribution<std::uint64_t>(0, kFrames - 1)(pick);
    all.push_back({start, std::uniform_int_distribution<std::uint64_t>(1, 9000)(pick)});
  }
  return all;
}

void expectPagesEqual(const ServedLane& lane, const std::vector<std::int32_t>& expected) {
  const std::uint16_t channels = lane.source.channels;
  for (const auto& window : windows()) {
    SCOPED_TRACE("start " + std::to_string(window.start) + ", frames " + std::to_string(window.frames));
    auto page = readPcmPage(lane, window.start, window.frames);
    ASSERT_TRUE(page.has_value());
    const std::uint64_t frames = std::min<std::uint64_t>(window.frames, kFrames - window.start);
    EXPECT_EQ(page->start, window.start);
    EXPECT_EQ(page->frames, frames);
    const auto from = expected.begin() + static_cast<std::ptrdiff_t>(window.start * channels);
    EXPECT_EQ(pageSamples(*page, lane), std::vector<std::int32_t>(from, from + static_cast<std::ptrdiff_t>(frames * channels)));
  }
}

TEST(PcmPage, FlacPagesEqualTheReferenceDecoder) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t bits;
    SampleFormat format;
  };
  const Case cases[] = {{2, 16, SampleFormat::S16}, {1, 24, SampleFormat::S32}, {1, 8, SampleFormat::S16},
                        {8, 24, SampleFormat::S32}, {6, 12, SampleFormat::S16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits");
    const auto source = audio(c.channels, c.bits, kFrames);
    ProxyFile proxy(source, ProxyKind::Flac);
    // The reference writes raw samples of whole bytes only; a 12-bit proxy
    // is held to the samples encoded.
    auto decoded = test::asVector(source.samples);
    if (c.bits % 8 == 0) {
      test::ProcessOptions options;
      options.args = {"-d", "-s", "-f", "-c", "--force-raw-format", "--endian=little", "--sign=signed",
                      proxy.path().string()};
      auto reference = test::runProcess("/usr/bin/flac", options);
      ASSERT_EQ(reference.status, 0) << reference.err;
      decoded = test::rawSamples(reference.out, static_cast<int>(c.bits / 8));
      ASSERT_EQ(decoded, test::asVector(source.samples));
    }

    auto lane = served(proxy, source, kFrames);
    ASSERT_TRUE(lane.has_value());
    EXPECT_EQ(lane->bits, c.bits);
    EXPECT_EQ(lane->format, c.format);
    EXPECT_EQ(lane->served_frames, kFrames);
    expectPagesEqual(*lane, decoded);
  }
}

TEST(PcmPage, WavPagesEqualTheSamplesEncoded) {
  const std::uint32_t bits_cases[] = {8, 16, 24};
  for (std::uint32_t bits : bits_cases) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    const auto source = audio(10, bits, kFrames);
    ProxyFile proxy(source, ProxyKind::Wav);
    auto lane = served(proxy, source, kFrames);
    ASSERT_TRUE(lane.has_value());
    EXPECT_EQ(lane->format, bits <= 16 ? SampleFormat::S16 : SampleFormat::S32);
    expectPagesEqual(*lane, test::asVector(source.samples));
  }
}

// With one bit flipped anywhere among the frames, every page is either the
// samples encoded or refused as damaged, wherever it starts in a frame; the
// whole lane is refused. (libFLAC reports no error while it seeks, so a page
// never starts its decoding in the frame a seek lands on.)
TEST(PcmPage, NeverServesAFrameThatFailsItsCrc) {
  const auto source = audio(2, 16, kFrames);
  const auto expected = test::asVector(source.samples);
  ProxyFile proxy(source, ProxyKind::Flac);
  const std::string intact = test::readFile(proxy.path());
  constexpr std::size_t kHeader = 42;
  for (std::size_t flip = 0; flip < 24; ++flip) {
    const std::size_t at = kHeader + (intact.size() - kHeader) * flip / 24 + flip;
    SCOPED_TRACE("bit flipped at byte " + std::to_string(at));
    std::string bytes = intact;
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << (flip % 8)));
    test::writeFile(proxy.path(), bytes);
    proxy.reopen();
    auto lane = served(proxy, source, kFrames);
    ASSERT_TRUE(lane.has_value());
    EXPECT_FALSE(readPcmPage(*lane, 0, kFrames).has_value());
    for (std::uint64_t block = 0; block * 4096 < kFrames; ++block) {
      for (std::uint64_t offset : {0, 1, 100, 4095}) {
        const std::uint64_t start = block * 4096 + offset;
        if (start >= kFrames) continue;
        auto page = readPcmPage(*lane, start, 50);
        if (!page) continue;
        const auto from = expected.begin() + static_cast<std::ptrdiff_t>(start * 2);
        EXPECT_EQ(pageSamples(*page, *lane), std::vector<std::int32_t>(from, from + static_cast<std::ptrdiff_t>(page->frames * 2)))
            << "start " << start;
      }
    }
  }
}

// A WAV proxy carries no checksum of its own: its blocks' CRCs, kept beside
// it, are checked as pages read them. With one bit flipped anywhere in its
// data, a page that reads the flipped block is refused and every other page
// is the samples encoded.
TEST(PcmPage, NeverServesAWavBlockThatFailsItsCrc) {
  const auto source = audio(10, 24, kFrames);
  const auto expected = test::asVector(source.samples);
  ProxyFile proxy(source, ProxyKind::Wav);
  const std::string intact = test::readFile(proxy.path());
  constexpr std::size_t kHeader = 68;
  constexpr std::uint64_t kFrameBytes = 10 * 3;
  for (std::size_t flip = 0; flip < 12; ++flip) {
    const std::size_t at = kHeader + (intact.size() - kHeader - 1) * flip / 11;
    SCOPED_TRACE("bit flipped at byte " + std::to_string(at));
    std::string bytes = intact;
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << (flip % 8)));
    test::writeFile(proxy.path(), bytes);
    proxy.reopen();
    auto lane = served(proxy, source, kFrames);
    ASSERT_TRUE(lane.has_value());
    const std::uint64_t block = (at - kHeader) / kChecksumBlockBytes;
    for (const auto& window : windows()) {
      const std::uint64_t frames = std::min<std::uint64_t>(window.frames, kFrames - window.start);
      // The blocks this page's bytes lie in.
      const std::uint64_t first = window.start * kFrameBytes / kChecksumBlockBytes;
      const std::uint64_t last = ((window.start + frames) * kFrameBytes - 1) / kChecksumBlockBytes;
      auto page = readPcmPage(*lane, window.start, window.frames);
      SCOPED_TRACE("start " + std::to_string(window.start) + ", frames " + std::to_string(frames));
      if (block >= first && block <= last) {
        EXPECT_FALSE(page.has_value());
        continue;
      }
      ASSERT_TRUE(page.has_value());
      const auto from = expected.begin() + static_cast<std::ptrdiff_t>(window.start * 10);
      EXPECT_EQ(pageSamples(*page, *lane), std::vector<std::int32_t>(from, from + static_cast<std::ptrdiff_t>(frames * 10)));
    }
  }
}

// The file found at the proxy's name must be the one the launch vouched for:
// another content's proxy of the same shape, or this one cut or grown, is
// refused when it is opened, before any page is read.
TEST(PcmPage, OpensOnlyTheProxyTheLaunchVouchedFor) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::function<void(std::string& bytes, PlaybackProxy& vouched)> change;
    bool opens;
  };
  const auto foreign = [](std::uint16_t channels) {
    return [channels](std::string& bytes, PlaybackProxy&) {
      auto other = audio(channels, 16, kFrames);
      other.samples[5] ^= 1;
      auto encoded = encodeProxy(other, channels <= 8 ? ProxyKind::Flac : ProxyKind::Wav);
      ASSERT_TRUE(encoded);
      bytes = *encoded;
    };
  };
  const Case cases[] = {
      {"FLAC as written", 2, [](std::string&, PlaybackProxy&) {}, true},
      {"FLAC of another content, same shape", 2, foreign(2), false},
      {"FLAC with a byte more", 2, [](std::string& b, PlaybackProxy&) { b += '\0'; }, false},
      {"FLAC whose STREAMINFO MD5 is another", 2, [](std::string& b, PlaybackProxy&) { b[30] = static_cast<char>(b[30] ^ 1); }, false},
      {"WAV as written", 10, [](std::string&, PlaybackProxy&) {}, true},
      {"WAV with a byte more", 10, [](std::string& b, PlaybackProxy&) { b += '\0'; }, false},
      {"WAV without its checksums", 10, [](std::string&, PlaybackProxy& v) { v.blocks = nullptr; }, false},
      {"WAV with checksums of a shorter data chunk", 10,
       [](std::string& b, PlaybackProxy& v) {
         v.blocks = std::make_shared<const BlockChecksums>(
             checksumsOf(std::span(reinterpret_cast<const unsigned char*>(b.data()) + 68, b.size() - 69)));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = audio(c.channels, 16, kFrames);
    const ProxyKind kind = c.channels <= 8 ? ProxyKind::Flac : ProxyKind::Wav;
    ProxyFile proxy(source, kind);
    std::string bytes = test::readFile(proxy.path());
    PlaybackProxy vouched = proxy.vouched();
    c.change(bytes, vouched);
    test::writeFile(proxy.path(), bytes);
    proxy.reopen();
    auto lane = openServedLane(proxy.fd(), proxy.size(), vouched,
                               LaneShape{kFrames, source.sample_rate, source.channels}, source.sample_rate);
    EXPECT_EQ(lane.has_value(), c.opens);
  }
}

TEST(PcmPage, RefusesWindowsOutsideTheLaneOrTheLimits) {
  const auto source = audio(2, 16, kFrames);
  ProxyFile proxy(source, ProxyKind::Flac);
  auto lane = served(proxy, source, kFrames);
  ASSERT_TRUE(lane.has_value());
  ServedLane wide = *lane;
  wide.source.channels = 17;
  ServedLane deep = *lane;
  deep.format = SampleFormat::S32;
  deep.source.channels = 8;
  struct Case {
    const char* name;
    const ServedLane& lane;
    std::uint64_t start;
    std::uint64_t frames;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"first frame", *lane, 0, 1, std::nullopt},
      {"last frame", *lane, kFrames - 1, 1, std::nullopt},
      {"running past the end", *lane, kFrames - 1, 1048576, std::nullopt},
      {"start at the end", *lane, kFrames, 1, "start is at or past the lane's end"},
      {"start far past the end", *lane, 999999999999999999ULL, 1, "start is at or past the lane's end"},
      {"no frames", *lane, 0, 0, "frames must be between 1 and 1048576"},
      {"too many frames", *lane, 0, 1048577, "frames must be between 1 and 1048576"},
      {"8 channels of 32 bits: exactly 32 MiB", deep, 0, 1048576, std::nullopt},
      {"17 channels of 16 bits: over 32 MiB", wide, 0, 1048576, "a page of that many frames would exceed 32 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pageRefusal(c.lane, c.start, c.frames), c.refusal);
  }
}

}  // namespace
}  // namespace qm
