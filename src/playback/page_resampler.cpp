#include "playback/page_resampler.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <numeric>

#include "playback/frame_source.h"
#include "playback/resampling_recipe.h"

namespace qm {
namespace {

// Input is decoded and resampled this many frames at a time.
constexpr std::uint64_t kChunkFrames = 16384;

// The filter's reach into earlier input, in served frames. Measured with the
// very-high-quality recipe, a page started this far ahead equals the whole
// resampled lane bit for bit: 500 served frames were enough from 96 to 44.1
// kHz and 300 from 192 to 8 kHz; upsampling widens the reach in served
// frames (8 to 192 kHz needed up to 10,000), so a span of input frames at
// the served rate is added.
constexpr std::uint64_t kPreRollServed = 1024;
constexpr std::uint64_t kPreRollInput = 512;

struct SoxrDeleter {
  void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
using Resampler = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

Resampler makeResampler(const ServedLane& lane) {
  const soxr_io_spec_t io = resamplingIo();
  const soxr_quality_spec_t quality = resamplingQuality();
  const soxr_runtime_spec_t runtime = resamplingRuntime();
  soxr_error_t error = nullptr;
  Resampler resampler(soxr_create(lane.source.sample_rate, lane.served_rate, lane.source.channels, &error, &io,
                                  &quality, &runtime));
  if (!resampler || error) throw std::bad_alloc();
  return resampler;
}

// Collects the resampler's output: the first `discard` frames are the
// pre-roll's, the next fill the page.
class PageSink {
 public:
  PageSink(std::vector<float>& page, std::uint64_t discard, std::uint16_t channels)
      : page_(page), discard_(discard * channels) {}
  void take(const float* samples, std::size_t count) {
    const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(discard_, count));
    discard_ -= skipped;
    const std::size_t kept = std::min(count - skipped, page_.size() - filled_);
    std::copy_n(samples + skipped, kept, page_.begin() + static_cast<std::ptrdiff_t>(filled_));
    filled_ += kept;
  }
  bool full() const { return filled_ == page_.size(); }

 private:
  std::vector<float>& page_;
  std::uint64_t discard_;
  std::size_t filled_ = 0;
};

}  // namespace

std::expected<std::vector<float>, PlaybackDamaged> resamplePage(const ServedLane& lane, std::uint64_t start,
                                                               std::uint64_t frames) {
  const std::uint16_t channels = lane.source.channels;
  // Input frame k * step_in and served frame k * step_out are the same instant.
  const std::uint64_t common = std::gcd(lane.source.sample_rate, lane.served_rate);
  const std::uint64_t step_in = lane.source.sample_rate / common;
  const std::uint64_t step_out = lane.served_rate / common;
  const std::uint64_t pre_roll = kPreRollServed + (kPreRollInput * step_out + step_in - 1) / step_in;
  const std::uint64_t meet = start > pre_roll ? (start - pre_roll) / step_out : 0;
  std::uint64_t input_at = meet * step_in;

  auto source = openFrameSource(lane, input_at);
  if (!source) return std::unexpected(source.error());
  Resampler resampler = makeResampler(lane);
  // Frames past the resampler's last output (the served length is rounded
  // up) stay silent.
  std::vector<float> page(static_cast<std::size_t>(frames * channels), 0.0f);
  PageSink sink(page, start - meet * step_out, channels);
  std::vector<std::int32_t> integers;
  std::vector<float> input;
  std::vector<float> output(static_cast<std::size_t>(kChunkFrames * channels));
  const float scale = std::ldexp(1.0f, -static_cast<int>(lane.bits - 1));
  while (!sink.full()) {
    const std::uint64_t count = std::min(kChunkFrames, lane.source.frames - input_at);
    std::size_t produced = 0;
    if (count == 0) {
      // The lane's end: what the filter still holds comes out.
      if (soxr_process(resampler.get(), nullptr, 0, nullptr, output.data(), kChunkFrames, &produced))
        throw std::bad_alloc();
      sink.take(output.data(), produced * channels);
      if (produced == 0) break;
      continue;
    }
    integers.resize(static_cast<std::size_t>(count * channels));
    if (auto read = (*source)->read(integers); !read) return std::unexpected(read.error());
    input.resize(integers.size());
    std::transform(integers.begin(), integers.end(), input.begin(),
                   [scale](std::int32_t sample) { return static_cast<float>(sample) * scale; });
    input_at += count;
    for (std::size_t fed = 0; fed < count && !sink.full();) {
      std::size_t used = 0;
      if (soxr_process(resampler.get(), input.data() + fed * channels, count - fed, &used, output.data(), kChunkFrames,
                       &produced))
        throw std::bad_alloc();
      // Neither taking input nor giving output: the resampler has failed.
      if (used == 0 && produced == 0) throw std::bad_alloc();
      fed += used;
      sink.take(output.data(), produced * channels);
    }
  }
  return page;
}

}  // namespace qm
