#include "intake/flac_reader.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "intake/audio_decoder.h"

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
  explicit Decoding(MediaStream& source) : stream(source) {}

  MediaStream& stream;
  std::optional<FLAC__StreamMetadata_StreamInfo> stream_info;
  DecodedAudio audio;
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
  return *got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus writeFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* client) {
  auto& decoding = *static_cast<Decoding*>(client);
  if (!decoding.decoded_frame) decoding.decoded_frame = frame;
  if (frame != decoding.decoded_frame) {
    decoding.padding_buffer = buffer[0];
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  // Only the buffer identity tells an overwritten frame from one that is
  // silent by itself, however it is coded; whole or in part, what it held
  // is lost, so it goes the way of the frame rejected before it.
  const bool overwritten = decoding.padding_buffer == buffer[0];
  decoding.padding_buffer = nullptr;
  if (overwritten) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  const auto& header = frame->header;
  if (header.channels != decoding.audio.channels || header.bits_per_sample == 0 || header.bits_per_sample > 32)
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  const unsigned justify = 32 - header.bits_per_sample;
  auto& samples = decoding.audio.samples;
  for (unsigned i = 0; i < header.blocksize; ++i)
    for (unsigned channel = 0; channel < header.channels; ++channel)
      samples.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(buffer[channel][i]) << justify) >>
                        decoding.shift);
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
  if (state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR) return "limit reached: flac: out of memory";
  return std::string("malformed stream: flac: ") + FLAC__StreamDecoderStateString[state];
}

void reserveSamples(Decoding& decoding) {
  const auto& info = *decoding.stream_info;
  if (info.total_samples == 0) return;  // length not recorded
  std::uint64_t wanted = info.total_samples * decoding.audio.channels;
  if (auto remaining = decoding.stream.remaining())
    decoding.audio.samples.reserve(static_cast<std::size_t>(std::min(wanted, *remaining * kMaxReservedSamplesPerByte)));
}

}  // namespace

std::expected<DecodedAudio, std::string> readFlac(MediaStream& stream) {
  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
  if (!decoder) return std::unexpected(std::string("limit reached: flac: out of memory"));
  FLAC__stream_decoder_set_md5_checking(decoder.get(), false);
  Decoding decoding(stream);
  auto init = FLAC__stream_decoder_init_stream(decoder.get(), readBytes, nullptr, nullptr, nullptr, nullptr,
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
  reserveSamples(decoding);

  if (!processed(decoder.get(), FLAC__stream_decoder_process_until_end_of_stream))
    return std::unexpected(decoderFailure(decoder.get(), decoding));
  return std::move(decoding.audio);
}

}  // namespace qm
