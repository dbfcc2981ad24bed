/*
 * Decoding starts by skipping any leading ID3v2 tags and probing the first twelve bytes to choose
 * the WAV or FLAC reader. The readers then build on prepareDecodedAudio to check a declared track
 * before decoding it.
 */
#include "intake/audio_decoder.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <bit>
#include <cstring>
#include <new>

#include "intake/flac_reader.h"
#include "intake/lane_input.h"
#include "intake/media_stream.h"
#include "intake/wav_reader.h"

namespace qm {

// Only whole 2 MiB pages inside the buffer's capacity are advised. For example, a buffer at 1 MiB
// with 5 MiB of capacity has its start rounded up to 2 MiB and its end to 6 MiB, so 4 MiB is
// advised. The result of madvise is ignored.
void preferHugePages(const UninitialisedVector<std::int32_t>& samples) {
  constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
  const auto begin = reinterpret_cast<std::uintptr_t>(samples.data());
  const std::uintptr_t end = begin + samples.capacity() * sizeof(std::int32_t);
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
  // Declared depths are clamped, so 32 becomes 24 and 4 becomes 8.
  audio.bits = track.bits_per_sample ? std::clamp<std::uint32_t>(*track.bits_per_sample, 8, 24) : 24;
  // The channel count is the number of set layout bits, so layout 0b11 gives 2.
  audio.channels = static_cast<std::uint16_t>(std::popcount(track.layout));
  return audio;
}

namespace {

// An ID3v2 header: "ID3", major and minor version (never 0xFF), flags, then
// the tag size as four 7-bit bytes, not counting this header or the footer.
constexpr std::size_t kId3HeaderSize = 10;
constexpr std::uint8_t kId3FooterFlag = 0x10;

// Each size byte holds 7 bits, and a set high bit means the header is not a tag. For example, the
// bytes 00 00 02 01 give (2 << 7) | 1 = 257, for a total of 267, or 277 with the footer flag.
std::optional<std::uint64_t> id3TagSize(std::span<const std::uint8_t> head) {
  if (head.size() < kId3HeaderSize || std::memcmp(head.data(), "ID3", 3) != 0) return std::nullopt;
  if (head[3] == 0xFF || head[4] == 0xFF) return std::nullopt;
  std::uint64_t size = 0;
  for (std::size_t i = 6; i < 10; ++i) {
    if (head[i] & 0x80) return std::nullopt;
    size = (size << 7) | head[i];
  }
  bool footer = (head[5] & kId3FooterFlag) != 0;
  return kId3HeaderSize + size + (footer ? kId3HeaderSize : 0);
}

// Taggers sometimes stack tags, so skip as many as lead the file.
std::expected<void, std::string> skipId3Tags(MediaStream& stream) {
  // The loop ends at the first header that is not a tag. Any peek or skip error becomes the
  // decode's error.
  for (;;) {
    auto head = stream.peek(kId3HeaderSize);
    if (!head) return std::unexpected(head.error());
    auto size = id3TagSize(*head);
    if (!size) return {};
    auto skipped = stream.skip(*size);
    if (!skipped) return std::unexpected(skipped.error());
  }
}

enum class Container { Wav, Flac, Unknown };

Container probeContainer(std::span<const std::uint8_t> head) {
  // The four bytes between RIFF and WAVE are not checked.
  if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
      std::memcmp(head.data() + 8, "WAVE", 4) == 0)
    return Container::Wav;
  if (head.size() >= 4 && std::memcmp(head.data(), "fLaC", 4) == 0) return Container::Flac;
  return Container::Unknown;
}

}  // namespace

std::string notEnoughMemory(std::uint64_t frames) {
  return "not enough memory (" + std::to_string(frames) + " frames decoded)";
}

std::expected<DecodedAudio, std::string> decodeAudio(MediaStream& stream) {
  if (auto skipped = skipId3Tags(stream); !skipped) return std::unexpected(skipped.error());
  // Twelve bytes are enough for either probe.
  auto head = stream.peek(12);
  if (!head) return std::unexpected(head.error());
  switch (probeContainer(*head)) {
    case Container::Wav: return readWav(stream);
    case Container::Flac: return readFlac(stream);
    case Container::Unknown: break;
  }
  return std::unexpected(std::string("unsupported feature: core (probe): no suitable format reader found"));
}

std::expected<DecodedAudio, std::string> decodeAudio(const std::filesystem::path& path) {
  try {
    auto input = LaneInput::open(path);
    if (!input) return std::unexpected(input.error());
    auto stream = input->stream();
    return decodeAudio(stream);
  } catch (const std::bad_alloc&) {
    // The frame count is unknown at this level, so it is reported as 0.
    return std::unexpected(notEnoughMemory(0));
  }
}

}  // namespace qm
