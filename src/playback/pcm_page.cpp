#include "playback/pcm_page.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "common/byte_order.h"
#include "common/uninitialised.h"
#include "playback/frame_source.h"
#include "playback/page_resampler.h"

namespace qm {
namespace {

// Each sample's `width` low bytes of `bits(sample)`, least significant first.
template <typename Samples, typename ToBits>
std::string littleEndian(const Samples& samples, std::uint32_t width, ToBits bits) {
  std::string bytes(samples.size() * width, '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  for (auto sample : samples) {
    writeLe(out, bits(sample), static_cast<int>(width));
    out += width;
  }
  return bytes;
}

}  // namespace

std::optional<std::string> pageRefusal(const ServedLane& lane, std::uint64_t start, std::uint64_t frames) {
  if (frames < 1 || frames > kMaxPageFrames) return "frames must be between 1 and 1048576";
  if (frames * lane.source.channels * sampleBytes(lane.format) > kMaxPageBytes)
    return "a page of that many frames would exceed 32 MiB";
  if (start >= lane.served_frames) return "start is at or past the lane's end";
  return std::nullopt;
}

std::expected<PcmPage, PlaybackDamaged> readPcmPage(const ServedLane& lane, std::uint64_t start,
                                                    std::uint64_t frames) {
  PcmPage page;
  page.start = start;
  page.frames = std::min(frames, lane.served_frames - start);
  if (lane.resampled()) {
    auto resampled = resamplePage(lane, start, page.frames);
    if (!resampled) return std::unexpected(resampled.error());
    // IEEE 754 single precision.
    page.bytes = littleEndian(*resampled, 4, [](float sample) { return std::bit_cast<std::uint32_t>(sample); });
    return page;
  }
  auto source = openFrameSource(lane, start);
  if (!source) return std::unexpected(source.error());
  UninitialisedVector<std::int32_t> samples(static_cast<std::size_t>(page.frames * lane.source.channels));
  if (auto read = (*source)->read(samples); !read) return std::unexpected(read.error());
  const std::uint32_t shift = lane.served_bits - lane.bits;
  page.bytes = littleEndian(samples, sampleBytes(lane.format),
                            [shift](std::int32_t sample) { return static_cast<std::uint32_t>(sample) << shift; });
  return page;
}

}  // namespace qm
