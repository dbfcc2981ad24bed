#include "analysis/loudness_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace qm {
namespace {

// Noise with a slow swell, so that both gates have work: stereo 16-bit at
// 44.1 kHz, long enough for several meter chunks and a short last one.
std::vector<std::int32_t> swellingNoise(std::size_t frames) {
  std::vector<std::int32_t> samples(frames * 2);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    double envelope = 0.05 + 0.5 * (1 + std::sin(static_cast<double>(i) / 200000.0));
    double noise = static_cast<double>(static_cast<std::int32_t>(state) >> 16) / 32768.0;
    samples[i] = static_cast<std::int32_t>(std::lround(noise * envelope * 32767.0));
  }
  return samples;
}

// However the samples arrive (decoder blocks, FLAC frames, cuts inside a
// frame), the reading is the very same double as one pass over the lane.
TEST(LoudnessMeter, PiecesReadExactlyAsTheWhole) {
  const auto samples = swellingNoise(44100 * 7 + 123);
  LoudnessMeter whole(2, 44100, 0x3, 16);
  whole.add(samples);
  auto expected = whole.finish();
  ASSERT_TRUE(expected.has_value()) << expected.error();
  ASSERT_TRUE(std::isfinite(*expected));

  struct Case {
    const char* name;
    std::vector<std::size_t> pieces;  // sample counts, repeated until the end
  } cases[] = {{"FLAC blocks", {4096 * 2}},
               {"odd sample counts, frames split", {1, 3, 7919, 16384 * 2 + 1}},
               {"one chunk exactly", {16384 * 2}},
               {"larger than a chunk", {100000}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoudnessMeter meter(2, 44100, 0x3, 16);
    std::size_t at = 0;
    for (std::size_t k = 0; at < samples.size(); ++k) {
      std::size_t take = std::min(c.pieces[k % c.pieces.size()], samples.size() - at);
      meter.add(std::span(samples).subspan(at, take));
      at += take;
    }
    auto lufs = meter.finish();
    ASSERT_TRUE(lufs.has_value()) << lufs.error();
    EXPECT_EQ(*lufs, *expected);
  }
}

TEST(LoudnessMeter, SetupFailuresComeAtTheEnd) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t rate;
    std::string expected;
  } cases[] = {{"no channels", 0, 48000, "no channels"},
               {"no rate", 2, 0, "loudness meter: cannot create a meter for 2 channels at 0 Hz"}};
  const std::vector<std::int32_t> samples(4096, 1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoudnessMeter meter(c.channels, c.rate, 0x3, 16);
    meter.add(samples);
    auto lufs = meter.finish();
    ASSERT_FALSE(lufs.has_value());
    EXPECT_EQ(lufs.error(), c.expected);
  }
}

}  // namespace
}  // namespace qm
