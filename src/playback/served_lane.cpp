#include "playback/served_lane.h"

#include "playback/flac_pages.h"
#include "playback/wav_pages.h"

namespace qm {
namespace {

// STREAMINFO's total sample count has 36 bits; longer streams record 0.
constexpr std::uint64_t kMaxFlacTotal = (std::uint64_t{1} << 36) - 1;

// The deepest a proxy gets: any lane's samples, shifted, fit.
constexpr std::uint32_t kConcealedBits = 24;

bool headerFits(const ProxyHeader& header, ProxyKind kind, const LaneShape& lane) {
  const bool frames_agree = header.frames == lane.frames ||
                            (kind == ProxyKind::Flac && header.frames == 0 && lane.frames > kMaxFlacTotal);
  return frames_agree && header.sample_rate == lane.sample_rate && header.channels == lane.channels &&
         header.bits >= 8 && header.bits <= 24;
}

// Whether the file is the one the launch vouched for: another content's proxy
// of the same shape, or this one cut or grown, is not the lane. A WAV proxy,
// which names no content, must have its blocks' checksums at hand.
bool isVouchedFor(const ProxyHeader& header, std::uint64_t file_size, const PlaybackProxy& proxy) {
  if (file_size != proxy.identity.bytes) return false;
  if (proxy.kind == ProxyKind::Flac) return header.md5 == proxy.identity.md5;
  return header.data_bytes == proxy.identity.data_bytes && proxy.blocks &&
         proxy.blocks->covered_bytes == header.data_bytes;
}

}  // namespace

const char* sampleFormatName(SampleFormat format) {
  switch (format) {
    case SampleFormat::S16:
      return "s16";
    case SampleFormat::S32:
      return "s32";
    case SampleFormat::F32:
      return "f32";
  }
  return "";
}

std::uint32_t sampleBytes(SampleFormat format) { return format == SampleFormat::S16 ? 2 : 4; }

std::uint64_t framesAtRate(std::uint64_t frames, std::uint32_t from_rate, std::uint32_t to_rate) {
  if (from_rate == to_rate || from_rate == 0) return frames;
  // Whole multiples of the source rate scale exactly; the remainder times a
  // 32-bit rate still fits in 64 bits.
  const std::uint64_t whole = frames / from_rate;
  const std::uint64_t rest = frames % from_rate;
  return whole * to_rate + (rest * to_rate + from_rate - 1) / from_rate;
}

std::expected<ServedLane, PlaybackDamaged> openServedLane(int fd, std::uint64_t file_size, const PlaybackProxy& proxy,
                                                          const LaneShape& lane, std::uint32_t session_rate,
                                                          Depth depth) {
  const ProxyKind kind = proxy.kind;
  auto header = kind == ProxyKind::Flac ? readFlacHeader(fd, file_size) : readWavHeader(fd, file_size);
  if (!header || !headerFits(*header, kind, lane) || !isVouchedFor(*header, file_size, proxy))
    return std::unexpected(PlaybackDamaged{});
  ServedLane served;
  served.fd = fd;
  served.file_size = file_size;
  served.kind = kind;
  served.blocks = proxy.blocks.get();
  served.source = lane;
  served.bits = header->bits;
  served.block_size = header->block_size;
  served.served_rate = session_rate == 0 ? lane.sample_rate : session_rate;
  served.served_frames = framesAtRate(lane.frames, lane.sample_rate, served.served_rate);
  served.served_bits = depth == Depth::Concealed ? kConcealedBits : served.bits;
  served.format = served.resampled()          ? SampleFormat::F32
                  : served.served_bits <= 16 ? SampleFormat::S16
                                             : SampleFormat::S32;
  return served;
}

}  // namespace qm
