/*
 * Builds the empty DecodedAudio that a reader fills from a container's declared track, words the
 * out-of-memory failure, and advises the kernel about huge pages for a sample buffer.
 */
#include "audio/decoded_audio.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>

namespace qm {

void preferHugePages(const UninitialisedVector<std::int32_t>& samples) {
  constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
  const auto begin = reinterpret_cast<std::uintptr_t>(samples.data());
  const std::uintptr_t end = begin + samples.capacity() * sizeof(std::int32_t);
  // Rounds the start up and the end down to 2 MiB boundaries, so madvise covers only whole huge
  // pages inside the buffer. For example, 0x1F0000..0x610000 becomes 0x200000..0x600000, which is
  // two pages.
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = end & ~(kHugePage - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::expected<DecodedAudio, std::string> prepareDecodedAudio(const AudioTrack& track) {
  if (track.sample_rate == 0) return std::unexpected(std::string("unknown sample rate"));
  if (track.layout == 0) return std::unexpected(std::string("no channels"));
  DecodedAudio audio;
  audio.layout = track.layout;
  audio.sample_rate = track.sample_rate;
  audio.bits = track.bits_per_sample ? std::clamp<std::uint32_t>(*track.bits_per_sample, 8, 24) : 24;
  audio.channels = static_cast<std::uint16_t>(std::popcount(track.layout));
  return audio;
}

std::string notEnoughMemory(std::uint64_t frames) {
  return "not enough memory (" + std::to_string(frames) + " frames decoded)";
}

}  // namespace qm
