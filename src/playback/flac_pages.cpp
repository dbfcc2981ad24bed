#include "playback/flac_pages.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <vector>

#include "audio/flac_streaminfo.h"
#include "audio/media_stream.h"
#include "common/os_random.h"

namespace qm {
namespace {

struct DecoderDeleter {
  void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

class FlacFrames final : public FrameSource {
 public:
  FlacFrames(const ServedLane& lane)
      : stream_(MediaStream::overDescriptor(lane.fd, lane.file_size)),
        file_size_(lane.file_size),
        channels_(lane.source.channels),
        bits_(lane.bits) {}

  // Positions the decoder so that the next frame it writes holds `start`.
  // libFLAC keeps its error callback quiet while it seeks, so the frame that
  // holds `start` must not be the one a seek lands on: with a fixed block
  // size the seek goes to the sample just before that frame, and every frame
  // of the page is then decoded, and its CRC checked, in the ordinary way.
  bool open(std::uint64_t start, std::uint32_t block_size) {
    decoder_.reset(FLAC__stream_decoder_new());
    if (!decoder_) return false;
    FLAC__stream_decoder_set_md5_checking(decoder_.get(), false);
    if (FLAC__stream_decoder_init_stream(decoder_.get(), readBytes, seekBytes, tellBytes, lengthBytes, atEnd,
                                         writeFrame, ignoreMetadata, noteError,
                                         this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
      return false;
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_.get()) || damaged_) return false;
    const std::uint64_t first = block_size == 0 ? start : start - start % block_size;
    next_sample_ = first;
    skip_ = start - first;
    if (first == 0) return true;
    if (block_size == 0) return FLAC__stream_decoder_seek_absolute(decoder_.get(), first) && !damaged_;
    seeking_ = true;
    const bool landed = FLAC__stream_decoder_seek_absolute(decoder_.get(), first - 1);
    seeking_ = false;
    return landed && !damaged_;
  }

  // Frames are written straight into `out` as libFLAC hands them over; only
  // the part of a frame that runs past `out` waits in `pending_` for the
  // next read.
  std::expected<void, PlaybackDamaged> read(std::span<std::int32_t> out) override {
    out_ = out;
    filled_ = 0;
    const std::size_t take = std::min(out.size(), pending_.size() - pending_at_);
    std::copy_n(pending_.data() + pending_at_, take, out.data());
    pending_at_ += take;
    filled_ = take;
    while (filled_ < out_.size()) {
      wrote_ = false;
      if (!FLAC__stream_decoder_process_single(decoder_.get()) || damaged_) return std::unexpected(PlaybackDamaged{});
      // The stream ended before the frames it claims: cut short.
      if (!wrote_ && FLAC__stream_decoder_get_state(decoder_.get()) == FLAC__STREAM_DECODER_END_OF_STREAM)
        return std::unexpected(PlaybackDamaged{});
    }
    out_ = {};
    return {};
  }

 private:
  static FlacFrames& self(void* client) { return *static_cast<FlacFrames*>(client); }

  static FLAC__StreamDecoderReadStatus readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                 void* client) {
    auto& frames = self(client);
    auto got = frames.stream_.readAt(frames.offset_, std::span<std::uint8_t>(buffer, *bytes));
    if (!got) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    *bytes = *got;
    frames.offset_ += *got;
    return *got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }

  static FLAC__StreamDecoderSeekStatus seekBytes(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client) {
    auto& frames = self(client);
    if (offset > frames.file_size_) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    frames.offset_ = offset;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
  }

  static FLAC__StreamDecoderTellStatus tellBytes(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
    *offset = self(client).offset_;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }

  static FLAC__StreamDecoderLengthStatus lengthBytes(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                     void* client) {
    *length = self(client).file_size_;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
  }

  static FLAC__bool atEnd(const FLAC__StreamDecoder*, void* client) {
    auto& frames = self(client);
    return frames.offset_ >= frames.file_size_;
  }

  static FLAC__StreamDecoderWriteStatus writeFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                   const FLAC__int32* const buffer[], void* client) {
    auto& frames = self(client);
    const auto& header = frame->header;
    if (header.channels != frames.channels_ || header.bits_per_sample != frames.bits_ ||
        header.number_type != FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER) {
      frames.damaged_ = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const std::uint64_t first = header.number.sample_number;
    // The sample the seek landed on, just before the page's first frame.
    if (frames.seeking_ && first + header.blocksize <= frames.next_sample_)
      return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    // A frame out of sequence: one before it was lost.
    if (first != frames.next_sample_) {
      frames.damaged_ = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    frames.next_sample_ += header.blocksize;
    const unsigned from = static_cast<unsigned>(std::min<std::uint64_t>(frames.skip_, header.blocksize));
    frames.skip_ -= from;
    const unsigned channels = header.channels;
    const std::size_t room = (frames.out_.size() - frames.filled_) / channels;
    const unsigned direct = static_cast<unsigned>(std::min<std::size_t>(room, header.blocksize - from));
    interleave(buffer, channels, from, direct, frames.out_.data() + frames.filled_);
    frames.filled_ += std::size_t{direct} * channels;
    const unsigned rest = header.blocksize - from - direct;
    frames.pending_.resize(std::size_t{rest} * channels);
    frames.pending_at_ = 0;
    interleave(buffer, channels, from + direct, rest, frames.pending_.data());
    frames.wrote_ = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  // Frames [from, from + count) of a decoded block, interleaved into `out`.
  static void interleave(const FLAC__int32* const buffer[], unsigned channels, unsigned from, unsigned count,
                         std::int32_t* out) {
    if (channels == 2) {
      for (unsigned i = from; i < from + count; ++i) {
        *out++ = buffer[0][i];
        *out++ = buffer[1][i];
      }
      return;
    }
    for (unsigned i = from; i < from + count; ++i)
      for (unsigned channel = 0; channel < channels; ++channel) *out++ = buffer[channel][i];
  }

  static void ignoreMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}

  // A CRC mismatch, lost sync, a bad header or an unparseable frame.
  static void noteError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
    self(client).damaged_ = true;
  }

  MediaStream stream_;
  std::uint64_t file_size_ = 0;
  std::uint64_t offset_ = 0;
  std::uint16_t channels_ = 0;
  std::uint32_t bits_ = 0;
  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder_;
  std::uint64_t next_sample_ = 0;  // where the next frame written must begin
  std::uint64_t skip_ = 0;         // samples before the page's start still to drop
  std::span<std::int32_t> out_;  // what the read in progress fills
  std::size_t filled_ = 0;
  std::vector<std::int32_t> pending_;  // the last frame's samples past the previous read, interleaved
  std::size_t pending_at_ = 0;
  bool wrote_ = false;  // whether the last frame decoded was written
  bool seeking_ = false;
  bool damaged_ = false;
};

}  // namespace

std::expected<ProxyHeader, PlaybackDamaged> readFlacHeader(int fd, std::uint64_t file_size) {
  std::uint8_t head[kStreamInfoHeaderBytes];
  auto got = MediaStream::overDescriptor(fd, file_size).readAt(0, std::span<std::uint8_t>(head, sizeof head));
  if (!got || *got != sizeof head) return std::unexpected(PlaybackDamaged{});
  auto info = parseStreamInfoHeader(head);
  if (!info) return std::unexpected(PlaybackDamaged{});
  ProxyHeader header;
  header.sample_rate = info->sample_rate;
  header.channels = static_cast<std::uint16_t>(info->channels);
  header.bits = info->bits;
  header.frames = info->frames;
  header.block_size = info->min_block_size == info->max_block_size ? info->min_block_size : 0;
  header.md5 = toHex(std::string_view(reinterpret_cast<const char*>(info->md5.data()), info->md5.size()));
  return header;
}

std::expected<std::unique_ptr<FrameSource>, PlaybackDamaged> openFlacFrames(const ServedLane& lane,
                                                                           std::uint64_t start) {
  auto frames = std::make_unique<FlacFrames>(lane);
  if (!frames->open(start, lane.block_size)) return std::unexpected(PlaybackDamaged{});
  return frames;
}

}  // namespace qm
