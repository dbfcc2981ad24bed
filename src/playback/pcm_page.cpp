/*
 * Turns a window of served frames into little-endian sample bytes. pageRefusal vets the window
 * first, and readPcmPage relies on it having passed. readPcmPage clips the length at the lane's
 * end, then takes one of two paths. A resampled lane's floats come from resamplePage and are
 * stored as 32-bit IEEE words. Any other lane is read from a frame source in scratch-sized chunks,
 * shifted up to the served width and written 2 or 4 bytes per sample.
 */
#include "playback/pcm_page.h"

#include <algorithm>
#include <bit>
#include <span>
#include <vector>

#include "common/byte_order.h"
#include "common/uninitialised.h"
#include "playback/frame_source.h"
#include "playback/page_resampler.h"

namespace qm {
namespace {

// Samples are decoded and written out this many at a time: a scratch that
// stays in the core's cache, where a whole page of 32-bit samples (4 MiB for
// a 512k-frame stereo stretch) was allocated, faulted in and freed again on
// every request.
constexpr std::size_t kScratchSamples = 64 * 1024;

// Each sample's `Width` low bytes of `bits(sample)`, least significant first.
template <std::uint32_t Width, typename Sample, typename ToBits>
unsigned char* writeLittleEndian(unsigned char* out, std::span<const Sample> samples, ToBits bits) {
  for (auto sample : samples) {
    writeLe(out, bits(sample), static_cast<int>(Width));
    out += Width;
  }
  return out;
}

}  // namespace

std::optional<std::string> pageRefusal(const ServedLane& lane, std::uint64_t start, std::uint64_t frames) {
  if (frames < 1 || frames > kMaxPageFrames) return "frames must be between 1 and 1048576";
  // The byte limit, not the frame limit, stops a wide lane. With 1048576 frames, 17 channels of 2
  // bytes make 34 MiB and are refused, while 8 channels of 4 bytes make exactly 32 MiB and pass.
  if (frames * lane.source.channels * sampleBytes(lane.format) > kMaxPageBytes)
    return "a page of that many frames would exceed 32 MiB";
  if (start >= lane.served_frames) return "start is at or past the lane's end";
  return std::nullopt;
}

std::expected<PcmPage, PlaybackDamaged> readPcmPage(const ServedLane& lane, std::uint64_t start,
                                                    std::uint64_t frames) {
  PcmPage page;
  page.start = start;
  // Relies on start being below served_frames so the subtraction cannot wrap. For example, a
  // request for 1048576 frames from the last frame yields one frame.
  page.frames = std::min(frames, lane.served_frames - start);
  if (lane.resampled()) {
    auto resampled = resamplePage(lane, start, page.frames);
    if (!resampled) return std::unexpected(resampled.error());
    page.bytes.resize(resampled->size() * 4);
    // IEEE 754 single precision.
    writeLittleEndian<4>(reinterpret_cast<unsigned char*>(page.bytes.data()), std::span<const float>(*resampled),
                         [](float sample) { return std::bit_cast<std::uint32_t>(sample); });
    return page;
  }
  auto source = openFrameSource(lane, start);
  if (!source) return std::unexpected(source.error());
  const std::uint16_t channels = lane.source.channels;
  const std::uint32_t width = sampleBytes(lane.format);
  page.bytes.resize(static_cast<std::size_t>(page.frames * channels * width));
  auto* out = reinterpret_cast<unsigned char*>(page.bytes.data());
  // Puts a sample's bits at the top of the served width, so 12-bit samples served as S16 shift by
  // 4. The shift is done on unsigned values so negative samples stay well defined.
  const std::uint32_t shift = lane.served_bits - lane.bits;
  const auto shifted = [shift](std::int32_t sample) { return static_cast<std::uint32_t>(sample) << shift; };
  // Kept per thread and reused across requests, so one buffer serves every page a thread reads.
  thread_local UninitialisedVector<std::int32_t> scratch;
  // The lower bound of 1 keeps progress possible even if a frame has more channels than
  // kScratchSamples.
  const std::size_t chunk_frames = std::max<std::size_t>(1, kScratchSamples / channels);
  scratch.resize(chunk_frames * channels);
  for (std::uint64_t done = 0; done < page.frames;) {
    const std::size_t frames_now = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_frames, page.frames - done));
    const std::span<std::int32_t> samples(scratch.data(), frames_now * channels);
    // A damaged read abandons the whole page, so no partly filled bytes are ever returned.
    if (auto read = (*source)->read(samples); !read) return std::unexpected(read.error());
    out = width == 2 ? writeLittleEndian<2>(out, std::span<const std::int32_t>(samples), shifted)
                     : writeLittleEndian<4>(out, std::span<const std::int32_t>(samples), shifted);
    done += frames_now;
  }
  return page;
}

}  // namespace qm
