#include "playback/wav_pages.h"

#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "audio/media_stream.h"

namespace qm {
namespace {

// The proxy writer's WAVE_FORMAT_EXTENSIBLE header: "RIFF", "WAVE", a 40-byte
// "fmt " chunk, then "data" and its size at offset 64.
constexpr std::size_t kWavHeaderBytes = 68;
constexpr std::uint32_t kExtensibleFmtBytes = 40;
constexpr std::uint32_t kTagExtensible = 0xFFFE;

// Pages are read from the data chunk this many bytes at a time.
constexpr std::size_t kReadChunk = 256 * 1024;

class WavFrames final : public FrameSource {
 public:
  WavFrames(const ServedLane& lane, std::uint64_t start)
      : stream_(MediaStream::overDescriptor(lane.fd, lane.file_size)),
        sample_bytes_(lane.bits / 8),
        offset_(kWavHeaderBytes + start * lane.source.channels * sample_bytes_) {}

  std::expected<void, PlaybackDamaged> read(std::span<std::int32_t> out) override {
    std::size_t filled = 0;
    while (filled < out.size()) {
      const std::size_t samples = std::min(out.size() - filled, kReadChunk / sample_bytes_);
      bytes_.resize(samples * sample_bytes_);
      auto got = stream_.readAt(offset_, std::span<std::uint8_t>(bytes_.data(), bytes_.size()));
      // The data chunk ends before the frames it claims: cut short.
      if (!got || *got != bytes_.size()) return std::unexpected(PlaybackDamaged{});
      offset_ += bytes_.size();
      const unsigned char* p = bytes_.data();
      for (std::size_t i = 0; i < samples; ++i, p += sample_bytes_) out[filled + i] = sampleAt(p);
      filled += samples;
    }
    return {};
  }

 private:
  // 8-bit samples are stored unsigned, wider ones signed, least significant byte first.
  std::int32_t sampleAt(const unsigned char* p) const {
    switch (sample_bytes_) {
      case 1:
        return static_cast<std::int32_t>(p[0]) - 128;
      case 2:
        return static_cast<std::int16_t>(readLe16(p));
      default:
        return static_cast<std::int32_t>((readLe16(p) | (std::uint32_t{p[2]} << 16)) << 8) >> 8;
    }
  }

  MediaStream stream_;
  std::uint32_t sample_bytes_;
  std::uint64_t offset_;
  std::vector<unsigned char> bytes_;
};

}  // namespace

std::expected<ProxyHeader, PlaybackDamaged> readWavHeader(int fd, std::uint64_t file_size) {
  unsigned char head[kWavHeaderBytes];
  auto got = MediaStream::overDescriptor(fd, file_size).readAt(0, std::span<std::uint8_t>(head, sizeof head));
  if (!got || *got != sizeof head || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVEfmt ", 8) != 0 ||
      readLe32(head + 16) != kExtensibleFmtBytes || readLe16(head + 20) != kTagExtensible ||
      std::memcmp(head + 60, "data", 4) != 0)
    return std::unexpected(PlaybackDamaged{});
  ProxyHeader header;
  header.channels = static_cast<std::uint16_t>(readLe16(head + 22));
  header.sample_rate = readLe32(head + 24);
  const std::uint32_t block_align = readLe16(head + 32);
  const std::uint32_t container_bits = readLe16(head + 34);
  header.bits = readLe16(head + 38);
  const std::uint64_t data_bytes = readLe32(head + 64);
  const bool whole_bytes = header.bits == 8 || header.bits == 16 || header.bits == 24;
  if (header.channels == 0 || header.bits != container_bits || !whole_bytes ||
      block_align != header.channels * (header.bits / 8) || data_bytes % block_align != 0 ||
      data_bytes > file_size - kWavHeaderBytes)
    return std::unexpected(PlaybackDamaged{});
  header.frames = data_bytes / block_align;
  return header;
}

std::expected<std::unique_ptr<FrameSource>, PlaybackDamaged> openWavFrames(const ServedLane& lane,
                                                                          std::uint64_t start) {
  return std::make_unique<WavFrames>(lane, start);
}

}  // namespace qm
