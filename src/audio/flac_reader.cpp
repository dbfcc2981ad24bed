#include "audio/flac_reader.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>
#include <array>
#include <memory>
#include <optional>

#include "audio/decoded_audio.h"
#include "audio/flac_streaminfo.h"

namespace qm {
namespace {

// Channel positions by channel count, as RFC 9639 assigns them.
constexpr std::array<std::uint32_t, 8> kFlacLayouts = {0x1, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

// A FLAC frame of constant subframes holds up to 65535 samples per channel
// in a few bytes, so the declared length is believed only up to this many
// samples per byte of file; beyond it the sample vector grows as frames come.
constexpr std::uint64_t kMaxReservedSamplesPerByte = 32;

struct DecoderDeleter {
  void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

struct Decoding {
  explicit Decoding(MediaStream& source) : stream(source), base(source.position()) {}

  MediaStream& stream;
  const std::uint64_t base;  // where "fLaC" starts in the stream
  std::uint64_t fed = 0;     // bytes handed to libFLAC so far
  // Where the last frame that reached `audio` ended, counted like `fed`.
  std::uint64_t good_end = 0;
  std::optional<FLAC__StreamMetadata_StreamInfo> stream_info;
  DecodedAudio audio;  // the format; the samples go to the sink
  SampleSink* sink = nullptr;
  UninitialisedVector<std::int32_t> block;  // one frame's samples, interleaved
  std::uint64_t frames = 0;                 // delivered to the sink
  int shift = 0;
  // libFLAC 1.4 answers the gap that a rejected frame leaves in the sample
  // numbers by writing frames of silence before the next decoded frame. Those
  // arrive in a temporary frame structure, decoded audio always in the
  // decoder's own one, which is the structure of the first frame written.
  const FLAC__Frame* decoded_frame = nullptr;
  // The first channel's buffer of the silence just written, if any: libFLAC
  // 1.4.2 zeroes the decoder's own output buffers for it, which by then hold
  // the next decoded frame, so that frame comes out overwritten. Later
  // versions write the silence from buffers of its own.
  const FLAC__int32* padding_buffer = nullptr;
  std::optional<std::string> read_failure;
  bool out_of_memory = false;
};

FLAC__StreamDecoderReadStatus readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                        void* client) {
  auto& decoding = *static_cast<Decoding*>(client);
  auto got = decoding.stream.read(std::span<std::uint8_t>(buffer, *bytes));
  if (!got) {
    decoding.read_failure = got.error();
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  *bytes = *got;
  decoding.fed += *got;
  return *got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// Only for FLAC__stream_decoder_get_decode_position, which subtracts what
// libFLAC still holds unread.
FLAC__StreamDecoderTellStatus tellBytes(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
  *offset = static_cast<Decoding*>(client)->fed;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

void appendFrame(Decoding& decoding, const FLAC__FrameHeader& header, const FLAC__int32* const buffer[]) {
  const unsigned justify = 32 - header.bits_per_sample;
  auto& samples = decoding.block;
  samples.resize(std::size_t{header.blocksize} * header.channels);
  std::int32_t* out = samples.data();
  for (unsigned i = 0; i < header.blocksize; ++i)
    for (unsigned channel = 0; channel < header.channels; ++channel)
      *out++ = static_cast<std::int32_t>(static_cast<std::uint32_t>(buffer[channel][i]) << justify) >> decoding.shift;
  decoding.sink->add(samples);
  decoding.frames += header.blocksize;
}

// "fLaC" and the stream's STREAMINFO as the only metadata block.
std::string streamInfoHeader(const FLAC__StreamMetadata_StreamInfo& decoded) {
  StreamInfo info;
  info.min_block_size = decoded.min_blocksize;
  info.max_block_size = decoded.max_blocksize;
  info.min_frame_bytes = decoded.min_framesize;
  info.max_frame_bytes = decoded.max_framesize;
  info.sample_rate = decoded.sample_rate;
  info.channels = decoded.channels;
  info.bits = decoded.bits_per_sample;
  info.frames = decoded.total_samples;
  std::memcpy(info.md5.data(), decoded.md5sum, info.md5.size());
  return qm::streamInfoHeader(info);
}

// A second decoder over the stream header and the bytes [from, to) that held
// a rejected frame and the frame after it: starting afresh it has no earlier
// frame to measure a gap against, so it writes no silence and the frame
// comes out whole.
struct Redecoding {
  std::string header;
  const Decoding* outer = nullptr;
  std::uint64_t next = 0;  // offset in the outer stream's numbering
  std::uint64_t to = 0;
  FLAC__uint64 wanted_sample = 0;
  unsigned wanted_blocksize = 0;
  const FLAC__Frame* own_frame = nullptr;
  std::vector<std::vector<FLAC__int32>> channels;  // the frame's samples, channel by channel
  bool found = false;
};

FLAC__StreamDecoderReadStatus redecodeRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                           void* client) {
  auto& again = *static_cast<Redecoding*>(client);
  std::size_t done = 0;
  if (!again.header.empty()) {
    done = std::min(*bytes, again.header.size());
    std::memcpy(buffer, again.header.data(), done);
    again.header.erase(0, done);
  }
  if (done < *bytes && again.next < again.to) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(*bytes - done, again.to - again.next));
    auto got = again.outer->stream.readAt(again.outer->base + again.next, std::span<std::uint8_t>(buffer + done, want));
    if (!got) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    again.next += *got;
    done += *got;
    if (*got == 0) again.next = again.to;
  }
  *bytes = done;
  return done == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus redecodeWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const buffer[], void* client) {
  auto& again = *static_cast<Redecoding*>(client);
  if (!again.own_frame) again.own_frame = frame;
  const auto& header = frame->header;
  if (frame != again.own_frame || again.found || header.number_type != FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER ||
      header.number.sample_number != again.wanted_sample || header.blocksize != again.wanted_blocksize)
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  again.found = true;
  for (unsigned channel = 0; channel < header.channels; ++channel)
    again.channels.emplace_back(buffer[channel], buffer[channel] + header.blocksize);
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void redecodeMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}
void redecodeError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// The overwritten frame's samples as its own decoder delivers them, or
// nothing when the bytes do not give that frame back.
std::optional<std::vector<std::vector<FLAC__int32>>> redecodeFrame(const Decoding& decoding, const FLAC__FrameHeader& header,
                                                       std::uint64_t from, std::uint64_t to) {
  Redecoding again;
  again.header = streamInfoHeader(*decoding.stream_info);
  again.outer = &decoding;
  again.next = from;
  again.to = to;
  again.wanted_sample = header.number.sample_number;
  again.wanted_blocksize = header.blocksize;
  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
  if (!decoder) return std::nullopt;
  FLAC__stream_decoder_set_md5_checking(decoder.get(), false);
  if (FLAC__stream_decoder_init_stream(decoder.get(), redecodeRead, nullptr, nullptr, nullptr, nullptr,
                                       redecodeWrite, redecodeMetadata, redecodeError,
                                       &again) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return std::nullopt;
  FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
  if (!again.found) return std::nullopt;
  return std::move(again.channels);
}

FLAC__StreamDecoderWriteStatus writeFrame(const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* client) {
  auto& decoding = *static_cast<Decoding*>(client);
  if (!decoding.decoded_frame) decoding.decoded_frame = frame;
  if (frame != decoding.decoded_frame) {
    decoding.padding_buffer = buffer[0];
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  // Only the buffer identity tells an overwritten frame from one that is
  // silent by itself, however it is coded.
  const bool overwritten = decoding.padding_buffer == buffer[0];
  decoding.padding_buffer = nullptr;
  FLAC__uint64 end = decoding.good_end;
  if (!FLAC__stream_decoder_get_decode_position(decoder, &end)) end = decoding.good_end;
  const auto& header = frame->header;
  if (header.channels != decoding.audio.channels || header.bits_per_sample == 0 || header.bits_per_sample > 32)
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  try {
    if (!overwritten) {
      appendFrame(decoding, header, buffer);
    } else if (auto recovered = redecodeFrame(decoding, header, decoding.good_end, end)) {
      std::vector<const FLAC__int32*> channels;
      for (const auto& channel : *recovered) channels.push_back(channel.data());
      appendFrame(decoding, header, channels.data());
    }
  } catch (const std::bad_alloc&) {
    decoding.out_of_memory = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  decoding.good_end = end;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void readMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
  auto& decoding = *static_cast<Decoding*>(client);
  if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO && !decoding.stream_info)
    decoding.stream_info = metadata->data.stream_info;
}

// Lost sync, a bad header, a CRC mismatch: libFLAC searches for the next frame
// by itself and the rejected one never reaches the write callback.
void noteError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// libFLAC stops with the end-of-stream state wherever the data runs out, be it
// between frames, inside one or inside the metadata: that is no failure.
bool processed(FLAC__StreamDecoder* decoder, FLAC__bool (*process)(FLAC__StreamDecoder*)) {
  return process(decoder) || FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
}

std::string decoderFailure(const FLAC__StreamDecoder* decoder, const Decoding& decoding) {
  if (decoding.read_failure) return *decoding.read_failure;
  FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder);
  if (decoding.out_of_memory || state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR)
    return notEnoughMemory(decoding.frames);
  return std::string("malformed stream: flac: ") + FLAC__StreamDecoderStateString[state];
}

// What the stream declares, believed only as far as its bytes could hold.
std::uint64_t expectedSamples(const Decoding& decoding) {
  const auto& info = *decoding.stream_info;
  if (info.total_samples == 0) return 0;  // length not recorded
  std::uint64_t wanted = info.total_samples * decoding.audio.channels;
  if (auto remaining = decoding.stream.remaining()) return std::min(wanted, *remaining * kMaxReservedSamplesPerByte);
  return 0;
}

}  // namespace

std::expected<void, std::string> readFlac(MediaStream& stream, SampleSink& sink) {
  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
  if (!decoder) return std::unexpected(notEnoughMemory(0));
  FLAC__stream_decoder_set_md5_checking(decoder.get(), false);
  Decoding decoding(stream);
  decoding.sink = &sink;
  auto init = FLAC__stream_decoder_init_stream(decoder.get(), readBytes, nullptr, tellBytes, nullptr, nullptr,
                                               writeFrame, readMetadata, noteError, &decoding);
  if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return std::unexpected(std::string("malformed stream: flac: ") + FLAC__StreamDecoderInitStatusString[init]);

  if (!processed(decoder.get(), FLAC__stream_decoder_process_until_end_of_metadata))
    return std::unexpected(decoderFailure(decoder.get(), decoding));
  if (!decoding.stream_info) return std::unexpected(std::string("no audio track"));
  const auto& info = *decoding.stream_info;
  AudioTrack track;
  track.sample_rate = info.sample_rate;
  if (info.channels >= 1 && info.channels <= kFlacLayouts.size()) track.layout = kFlacLayouts[info.channels - 1];
  track.bits_per_sample = info.bits_per_sample;
  auto audio = prepareDecodedAudio(track);
  if (!audio) return std::unexpected(audio.error());
  decoding.audio = std::move(*audio);
  decoding.shift = sampleShift(decoding.audio);
  FLAC__uint64 metadata_end = 0;
  if (FLAC__stream_decoder_get_decode_position(decoder.get(), &metadata_end)) decoding.good_end = metadata_end;
  try {
    sink.begin(decoding.audio, expectedSamples(decoding));
  } catch (const std::bad_alloc&) {
    return std::unexpected(notEnoughMemory(0));
  }

  if (!processed(decoder.get(), FLAC__stream_decoder_process_until_end_of_stream))
    return std::unexpected(decoderFailure(decoder.get(), decoding));
  return {};
}

}  // namespace qm
