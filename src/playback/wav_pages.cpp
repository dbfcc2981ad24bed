#include "playback/wav_pages.h"

#include <algorithm>
#include <cstring>

#include "audio/media_stream.h"
#include "common/byte_order.h"
#include "common/uninitialised.h"

namespace qm {
namespace {

// The proxy writer's WAVE_FORMAT_EXTENSIBLE header: "RIFF", "WAVE", a 40-byte
// "fmt " chunk, then "data" and its size at offset 64.
constexpr std::size_t kWavHeaderBytes = 68;
constexpr std::uint32_t kExtensibleFmtBytes = 40;
constexpr std::uint32_t kTagExtensible = 0xFFFE;

// Pages are read from the data chunk at most this many bytes at a time (and
// whole checksum blocks around them).
constexpr std::size_t kReadChunk = 256 * 1024;

// Samples are taken only from blocks whose CRC has been checked: a window of
// whole blocks of the data chunk, from the one that holds the next sample on.
// The block that holds the window's last, partly taken sample is kept for the
// next read, so each block is read and checked once per page.
class WavFrames final : public FrameSource {
 public:
  WavFrames(const ServedLane& lane, std::uint64_t start)
      : stream_(MediaStream::overDescriptor(lane.fd, lane.file_size)),
        blocks_(*lane.blocks),
        sample_bytes_(lane.bits / 8),
        position_(start * lane.source.channels * sample_bytes_) {}

  std::expected<void, PlaybackDamaged> read(std::span<std::int32_t> out) override {
    std::size_t filled = 0;
    while (filled < out.size()) {
      if (position_ + sample_bytes_ > windowEnd() && !extend((out.size() - filled) * sample_bytes_))
        return std::unexpected(PlaybackDamaged{});
      const std::size_t samples =
          std::min<std::size_t>(out.size() - filled, (windowEnd() - position_) / sample_bytes_);
      const unsigned char* p = window_.data() + (position_ - window_at_);
      for (std::size_t i = 0; i < samples; ++i, p += sample_bytes_) out[filled + i] = sampleAt(p);
      filled += samples;
      position_ += samples * sample_bytes_;
    }
    return {};
  }

 private:
  std::uint64_t windowEnd() const { return window_at_ + window_.size(); }

  // Reads and checks the blocks from the one holding the position through
  // the one holding the last of `wanted` bytes (at most kReadChunk of them).
  // False when the data chunk ends first, a read fails or a block's CRC does
  // not match.
  bool extend(std::uint64_t wanted) {
    const std::uint64_t first = position_ - position_ % kChecksumBlockBytes;
    if (first >= window_at_ && first < windowEnd()) {
      window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(first - window_at_));
    } else {
      window_.clear();
    }
    window_at_ = first;
    const std::uint64_t covered = blocks_.covered_bytes;
    const std::uint64_t want_end = position_ + std::clamp<std::uint64_t>(wanted, sample_bytes_, kReadChunk);
    if (want_end > covered) return false;
    const std::uint64_t end = std::min(covered, (want_end + kChecksumBlockBytes - 1) / kChecksumBlockBytes * kChecksumBlockBytes);
    const std::uint64_t from = windowEnd();
    window_.resize(static_cast<std::size_t>(end - window_at_));
    const std::span<std::uint8_t> fresh(window_.data() + (from - window_at_), static_cast<std::size_t>(end - from));
    auto got = stream_.readAt(kWavHeaderBytes + from, fresh);
    if (!got || *got != fresh.size()) return false;
    for (std::uint64_t at = from; at < end; at += kChecksumBlockBytes) {
      const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kChecksumBlockBytes, end - at));
      if (!blockMatches(blocks_, at / kChecksumBlockBytes, fresh.subspan(static_cast<std::size_t>(at - from), length)))
        return false;
    }
    return true;
  }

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
  const BlockChecksums& blocks_;
  std::uint32_t sample_bytes_;
  std::uint64_t position_;  // in the data chunk: the next sample's first byte
  UninitialisedVector<std::uint8_t> window_;  // checked bytes of the data chunk from window_at_
  std::uint64_t window_at_ = 0;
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
  header.data_bytes = data_bytes;
  return header;
}

std::expected<std::unique_ptr<FrameSource>, PlaybackDamaged> openWavFrames(const ServedLane& lane,
                                                                          std::uint64_t start) {
  return std::make_unique<WavFrames>(lane, start);
}

}  // namespace qm
