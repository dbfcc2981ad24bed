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
#include "playback/resampling_recipe.h"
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

// The whole lane through one libsoxr call with the pages' recipe, padded with
// silence to the served length.
std::vector<float> resampledWhole(const DecodedAudio& audio, const ServedLane& lane) {
  std::vector<float> input;
  const float scale = std::ldexp(1.0f, -static_cast<int>(audio.bits - 1));
  for (std::int32_t sample : audio.samples) input.push_back(static_cast<float>(sample) * scale);
  std::vector<float> output(lane.served_frames * audio.channels, 0.0f);
  const soxr_io_spec_t io = resamplingIo();
  const soxr_quality_spec_t quality = resamplingQuality();
  const soxr_runtime_spec_t runtime = resamplingRuntime();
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

TEST(PageResampler, PagesEqualTheLaneResampledWholeAndEachOtherAtEveryRatio) {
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
      {"96 kHz 24-bit stereo at 48 kHz", tone(96000, 24, 2, 2.3, 1000, 0.4, 0.3), 48000},
      {"192 kHz 24-bit stereo at 48 kHz", tone(192000, 24, 2, 1.9, 5000, 0.4, 0.3), 48000},
      {"88.2 kHz 24-bit stereo at 44.1 kHz", tone(88200, 24, 2, 2.3, 2000, 0.4, 0.3), 44100},
      {"44.1 kHz 16-bit stereo at 22.05 kHz", tone(44100, 16, 2, 4.1, 300, 0.4, 0.3), 22050},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResampledLane served(c.audio, c.session_rate);
    const ServedLane& lane = served.lane();
    const std::uint16_t channels = c.audio.channels;
    const std::uint64_t frames = c.audio.samples.size() / channels;
    EXPECT_EQ(lane.format, SampleFormat::F32);
    EXPECT_EQ(lane.served_frames, (frames * c.session_rate + c.audio.sample_rate - 1) / c.audio.sample_rate);
    const auto whole = resampledWhole(c.audio, lane);
    const std::uint64_t last = lane.served_frames - 1;
    std::mt19937 pick(5);
    std::uniform_int_distribution<std::uint64_t> anywhere(0, last);
    std::uniform_int_distribution<std::uint64_t> length(1, 70000);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> windows = {
        {0, 65536}, {1, 3000}, {last, 1}, {last - 69999, 65536}, {last - 4999, 65536}};
    for (int i = 0; i < 16; ++i) windows.push_back({anywhere(pick), length(pick)});
    // Started where the rates meet, with the filter's reach before it, a
    // page is the whole lane's samples bit for bit, but for the rare sample
    // that libsoxr's double-precision rounding, which follows where its FFT
    // blocks start, tips onto another float.
    test::FloatAgreement whole_agreement;
    for (const auto& [start, count] : windows) {
      const auto page = served.page(start, count);
      ASSERT_EQ(page.size(), std::min(count, lane.served_frames - start) * channels);
      for (std::size_t i = 0; i < page.size(); ++i)
        whole_agreement.add(std::bit_cast<std::uint32_t>(page[i]),
                            std::bit_cast<std::uint32_t>(whole[start * channels + i]));
    }
    EXPECT_EQ(whole_agreement.further, 0u);
    EXPECT_LE(whole_agreement.rounded_apart * 100000, whole_agreement.compared) << whole_agreement.rounded_apart;
    // Pages that overlap, each started at another frame (so at another meeting
    // point of the rates, or the same one), agree where they overlap.
    const std::uint64_t middle = lane.served_frames / 2;
    const auto first = served.page(middle, 20000);
    test::FloatAgreement overlap_agreement;
    for (std::uint64_t offset : {1u, 2u, 3u, 147u, 160u, 1000u, 4096u, 19999u}) {
      const auto later = served.page(middle + offset, 20000);
      for (std::size_t i = 0; i + offset * channels < first.size(); ++i)
        overlap_agreement.add(std::bit_cast<std::uint32_t>(later[i]),
                              std::bit_cast<std::uint32_t>(first[i + offset * channels]));
    }
    EXPECT_EQ(overlap_agreement.further, 0u);
    EXPECT_LE(overlap_agreement.rounded_apart * 100000, overlap_agreement.compared) << overlap_agreement.rounded_apart;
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
