#include "playback/pcm_page.h"

#include <algorithm>
#include <vector>

#include "common/byte_order.h"
#include "playback/frame_source.h"

namespace qm {
namespace {

std::string integerBytes(const std::vector<std::int32_t>& samples, std::uint32_t width) {
  std::string bytes(samples.size() * width, '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  for (std::int32_t sample : samples) {
    writeLe(out, static_cast<std::uint32_t>(sample), static_cast<int>(width));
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
  // FIXME: lanes at another rate than the session's are resampled.
  if (lane.resampled()) return std::unexpected(PlaybackDamaged{});
  auto source = openFrameSource(lane, start);
  if (!source) return std::unexpected(source.error());
  std::vector<std::int32_t> samples(static_cast<std::size_t>(page.frames * lane.source.channels));
  if (auto read = (*source)->read(samples); !read) return std::unexpected(read.error());
  page.bytes = integerBytes(samples, sampleBytes(lane.format));
  return page;
}

}  // namespace qm
