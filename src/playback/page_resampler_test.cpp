// Resampled pages from real proxy files: paged equals whole, and libsoxr's
// very-high-quality filter keeps a passband tone's level and lets nothing of
// a tone above the served Nyquist frequency through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <soxr.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <complex>
#include <random>

#include "playback/pcm_page.h"
#include "test_support.h"
#include "whole_lane.h"

namespace qm {
namespace {

using test::TempDir;

// A proxy of `audio`, opened, and served at `session_rate`.
class ResampledLane {
 public:
  ResampledLane(const DecodedAudio& audio, std::uint32_t session_rate) {
    const ProxyKind kind = audio.channels > 8 ? ProxyKind::Wav : ProxyKind::Flac;
    auto bytes = encodeProxy(audio, kind);
    EXPECT_TRUE(bytes.has_value());
    test::writeFile(dir_ / "proxy", bytes.value_or(""));
    fd_ = ::open((dir_ / "proxy").c_str(), O_RDONLY | O_CLOEXEC);
    const std::uint64_t frames = audio.samples.size() / audio.channels;
    proxy_ = vouchedProxy(dir_ / "proxy", kind, bytes.value_or(""));
    auto lane = openServedLane(fd_, bytes.value_or("").size(), proxy_,
                               LaneShape{frames, audio.sample_rate, audio.channels}, session_rate);
    EXPECT_TRUE(lane.has_value());
    if (lane) lane_ = *lane;
  }
  ~ResampledLane() { ::close(fd_); }
  const ServedLane& lane() const { return lane_; }

  // Served frames [start, start + frames), clipped at the end, as floats.
  std::vector<float> page(std::uint64_t start, std::uint64_t frames) const {
    auto page = readPcmPage(lane_, start, frames);
    EXPECT_TRUE(page.has_value());
    std::vector<float> samples;
    if (!page) return samples;
    for (std::int32_t bits : test::rawSamples(page->bytes, 4)) samples.push_back(std::bit_cast<float>(bits));
    return samples;
  }
  std::vector<float> pagedWhole() const {
    std::vector<float> all;
    for (std::uint64_t start = 0; start < lane_.served_frames; start += 65536) {
      auto part = page(start, 65536);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

 private:
  TempDir dir_;
  PlaybackProxy proxy_;
  int fd_ = -1;
  ServedLane lane_;
};

DecodedAudio tone(std::uint32_t rate, std::uint32_t bits, std::uint16_t channels, double seconds,
                  double frequency, double amplitude, double noise = 0) {
  DecodedAudio audio;
  audio.sample_rate = rate;
  audio.bits = bits;
  audio.channels = channels;
  const double full = std::ldexp(1.0, static_cast<int>(bits) - 1);
  std::mt19937 random(rate + bits);
  std::uniform_real_distribution<double> spread(-noise, noise);
  const auto frames = static_cast<std::size_t>(seconds * rate);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c) {
      const double value = amplitude * std::sin(2 * M_PI * frequency * (c + 1) * static_cast<double>(i) / rate) + spread(random);
      audio.samples.push_back(static_cast<std::int32_t>(std::clamp(std::lround(value * full), -std::lround(full), std::lround(full) - 1)));
    }
  return audio;
}

// The whole lane through one libsoxr run with the same recipe, padded with
// silence to the served length.
std::vector<float> resampledWhole(const DecodedAudio& audio, const ServedLane& lane) {
  std::vector<float> input;
  const float scale = std::ldexp(1.0f, -static_cast<int>(audio.bits - 1));
  for (std::int32_t sample : audio.samples) input.push_back(static_cast<float>(sample) * scale);
  std::vector<float> output(lane.served_frames * audio.channels, 0.0f);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  std::size_t done = 0;
  EXPECT_EQ(soxr_oneshot(audio.sample_rate, lane.served_rate, audio.channels, input.data(), input.size() / audio.channels,
                         nullptr, output.data(), lane.served_frames, &done, &io, &quality, &runtime),
            nullptr);
  EXPECT_GE(done + 2, lane.served_frames);
  return output;
}

// Amplitude of the component at `frequency` in channel 0 of `samples`
// (interleaved), over `count` frames from `from`: a whole number of periods.
double amplitudeAt(const std::vector<float>& samples, std::uint16_t channels, double rate, double frequency,
                   std::size_t from, std::size_t count) {
  std::complex<double> sum = 0;
  for (std::size_t i = 0; i < count; ++i)
    sum += static_cast<double>(samples[(from + i) * channels]) * std::polar(1.0, -2 * M_PI * frequency * static_cast<double>(i) / rate);
  return 2 * std::abs(sum) / static_cast<double>(count);
}

TEST(PageResampler, PagedLaneEqualsTheLaneResampledWhole) {
  struct Case {
    const char* name;
    DecodedAudio audio;
    std::uint32_t session_rate;
  };
  const Case cases[] = {
      {"96 kHz 24-bit stereo at 44.1 kHz", tone(96000, 24, 2, 3.1, 1000, 0.4, 0.3), 44100},
      {"44.1 kHz 16-bit mono at 48 kHz", tone(44100, 16, 1, 3.3, 440, 0.4, 0.3), 48000},
      {"48 kHz 16-bit stereo at 44.1 kHz", tone(48000, 16, 2, 2.9, 3000, 0.4, 0.3), 44100},
      {"22.05 kHz 24-bit ten channels at 96 kHz", tone(22050, 24, 10, 1.7, 700, 0.2, 0.3), 96000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResampledLane served(c.audio, c.session_rate);
    const ServedLane& lane = served.lane();
    const std::uint64_t frames = c.audio.samples.size() / c.audio.channels;
    EXPECT_EQ(lane.format, SampleFormat::F32);
    EXPECT_EQ(lane.served_frames, (frames * c.session_rate + c.audio.sample_rate - 1) / c.audio.sample_rate);
    const auto whole = resampledWhole(c.audio, lane);
    std::mt19937 pick(5);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> windows = {
        {0, 65536}, {1, 3000}, {lane.served_frames - 1, 1}, {lane.served_frames - 70000, 65536}, {lane.served_frames - 5000, 65536}};
    for (int i = 0; i < 12; ++i)
      windows.push_back({std::uniform_int_distribution<std::uint64_t>(0, lane.served_frames - 1)(pick),
                         std::uniform_int_distribution<std::uint64_t>(1, 70000)(pick)});
    // Started where the rates meet, with the filter's reach before it, a
    // page is the whole lane's samples bit for bit.
    double worst = 0;
    for (const auto& [start, count] : windows) {
      const auto page = served.page(start, count);
      ASSERT_EQ(page.size(), std::min(count, lane.served_frames - start) * c.audio.channels);
      for (std::size_t i = 0; i < page.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(page[i]) - whole[start * c.audio.channels + i]));
    }
    EXPECT_EQ(worst, 0.0);
  }
}

TEST(PageResampler, KeepsPassbandTonesAtTheirLevel) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t served;
    double frequency;
  };
  const Case cases[] = {{96000, 44100, 1000}, {96000, 44100, 10000}, {96000, 44100, 20000},
                        {48000, 44100, 20000}, {44100, 48000, 20000}, {44100, 96000, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz served at " + std::to_string(c.served) + " Hz, tone " +
                 std::to_string(c.frequency) + " Hz");
    ResampledLane served(tone(c.rate, 24, 1, 3.0, c.frequency, 0.5), c.served);
    // One second, a whole number of periods, a second away from the edges.
    const double amplitude = amplitudeAt(served.pagedWhole(), 1, c.served, c.frequency, c.served, c.served);
    EXPECT_NEAR(20 * std::log10(amplitude / 0.5), 0.0, 0.1) << "level change in dB";
  }
}

TEST(PageResampler, LetsNothingOfAToneAboveTheServedNyquistFrequencyThrough) {
  ResampledLane served(tone(96000, 24, 1, 3.0, 30000, 0.9), 44100);
  const auto samples = served.pagedWhole();
  // Everything one second of output holds, at any frequency, against the tone.
  double energy = 0;
  for (std::size_t i = 44100; i < 2 * 44100; ++i) energy += static_cast<double>(samples[i]) * samples[i];
  const double relative = 20 * std::log10(std::sqrt(energy / 44100) * std::sqrt(2.0) / 0.9);
  EXPECT_LT(relative, -100.0) << "what came through of a 30 kHz tone, in dB";
}

}  // namespace
}  // namespace qm
