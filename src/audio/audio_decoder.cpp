/*
 * Decodes an audio stream by first skipping every ID3v2 tag at its start, then peeking twelve
 * bytes and choosing a reader by the container's magic bytes, and handing the stream and sink to
 * the WAV or FLAC reader. Errors from peeking or skipping are passed on unchanged, and a header
 * matching neither container gives the fixed "no suitable format reader" reason.
 */
#include "audio/audio_decoder.h"

#include <algorithm>
#include <cstdint>
#include <bit>
#include <cstring>
#include <new>

#include "audio/flac_reader.h"
#include "audio/media_stream.h"
#include "audio/wav_reader.h"

namespace qm {

namespace {

// An ID3v2 header: "ID3", major and minor version (never 0xFF), flags, then
// the tag size as four 7-bit bytes, not counting this header or the footer.
constexpr std::size_t kId3HeaderSize = 10;
constexpr std::uint8_t kId3FooterFlag = 0x10;

// The size is 28 bits, seven per byte, high byte first. For example, size bytes 00 00 01 48 give
// 1*128 + 72 = 200, so the tag takes 210 bytes, or 220 with the footer flag.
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
  for (;;) {
    auto head = stream.peek(kId3HeaderSize);
    if (!head) return std::unexpected(head.error());
    auto size = id3TagSize(*head);
    // Bytes that do not parse as a tag end the loop, and the stream stays at them.
    if (!size) return {};
    auto skipped = stream.skip(*size);
    if (!skipped) return std::unexpected(skipped.error());
  }
}

enum class Container { Wav, Flac, Unknown };

Container probeContainer(std::span<const std::uint8_t> head) {
  // A WAV file has "RIFF" at offset 0 and "WAVE" at offset 8, with the chunk size between them.
  if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
      std::memcmp(head.data() + 8, "WAVE", 4) == 0)
    return Container::Wav;
  if (head.size() >= 4 && std::memcmp(head.data(), "fLaC", 4) == 0) return Container::Flac;
  return Container::Unknown;
}

}  // namespace

std::expected<void, std::string> decodeAudio(MediaStream& stream, SampleSink& sink) {
  if (auto skipped = skipId3Tags(stream); !skipped) return std::unexpected(skipped.error());
  auto head = stream.peek(12);
  if (!head) return std::unexpected(head.error());
  switch (probeContainer(*head)) {
    case Container::Wav: return readWav(stream, sink);
    case Container::Flac: return readFlac(stream, sink);
    case Container::Unknown: break;
  }
  return std::unexpected(std::string("unsupported feature: core (probe): no suitable format reader found"));
}

}  // namespace qm
