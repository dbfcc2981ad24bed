/*
 * Checks the FLAC stream encoder, through encodeFlac, against libFLAC run once over the same
 * synthetic signal at compression level 5 with 4096-sample blocks. Each case compares the frame
 * bytes, the marker and metadata block header, every STREAMINFO field read bit by bit, and the MD5
 * across several worker counts. The tests also cover an empty signal, whose header is compared
 * byte for byte, and failures, whose error text must carry libFLAC's status name or message.
 */
#include "audio/flac_encoder.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include "whole_lane.h"

namespace qm {
namespace {

// A signal with some structure and some noise, so that frames differ in
// size and prediction has something to do.
DecodedAudio signal(std::uint16_t channels, std::uint32_t bits, std::size_t frames) {
  DecodedAudio audio;
  audio.channels = channels;
  audio.bits = bits;
  audio.sample_rate = 44100;
  // For 16 bits this is 2^15 - 1 = 32767; tone stays within ±0.6 and hiss within ±0.025, so every
  // sample fits the declared width.
  const double peak = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      // A linear congruential step from a fixed seed, so each call yields the same samples and the
      // reference and the encoder under test see identical input.
      noise = noise * 1664525u + 1013904223u;
      double tone = 0.6 * std::sin(static_cast<double>(i) * (0.01 + 0.003 * c)) * std::sin(static_cast<double>(i) * 1e-5);
      // The top 24 of 32 bits over 2^24 give [0, 1); shifted to [-0.5, 0.5) and scaled, the hiss
      // spans ±0.025 of peak.
      double hiss = 0.05 * (static_cast<double>(noise >> 8) / double(1 << 24) - 0.5);
      audio.samples.push_back(static_cast<std::int32_t>(std::lround((tone + hiss) * peak)));
    }
  }
  return audio;
}

// One libFLAC encoder over the whole signal, as a reference: its frames and
// its final STREAMINFO (with the MD5 libFLAC computed itself).
struct PlainEncode {
  std::string frames;
  FLAC__StreamMetadata_StreamInfo info{};
};

PlainEncode plainEncode(const DecodedAudio& audio) {
  PlainEncode result;
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(encoder, audio.channels);
  FLAC__stream_encoder_set_bits_per_sample(encoder, audio.bits);
  FLAC__stream_encoder_set_sample_rate(encoder, audio.sample_rate);
  FLAC__stream_encoder_set_compression_level(encoder, 5);
  FLAC__stream_encoder_set_blocksize(encoder, 4096);
  auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t samples,
                  uint32_t, void* data) {
    // Calls with zero samples carry "fLaC" and metadata, so only frame bytes are kept; they must
    // equal everything after the encoder's 42-byte header.
    if (samples > 0) static_cast<PlainEncode*>(data)->frames.append(reinterpret_cast<const char*>(buffer), bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  };
  auto metadata = [](const FLAC__StreamEncoder*, const FLAC__StreamMetadata* block, void* data) {
    // libFLAC calls this again at finish with the final STREAMINFO, so the last copy holds the
    // true frame sizes and MD5.
    static_cast<PlainEncode*>(data)->info = block->data.stream_info;
  };
  EXPECT_EQ(FLAC__stream_encoder_init_stream(encoder, write, nullptr, nullptr, metadata, &result),
            FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, audio.samples.data(),
                                                       static_cast<uint32_t>(audio.samples.size() / audio.channels)));
  EXPECT_TRUE(FLAC__stream_encoder_finish(encoder));
  FLAC__stream_encoder_delete(encoder);
  return result;
}

// Reads `count` bits most significant first from bit offset `bit`; offset 64 with count 16 reads
// bytes 8 and 9.
std::uint64_t bitsAt(const std::string& bytes, std::size_t bit, unsigned count) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < count; ++i, ++bit)
    value = (value << 1) | ((static_cast<unsigned char>(bytes[bit / 8]) >> (7 - bit % 8)) & 1);
  return value;
}

TEST(FlacEncoder, MatchesOneLibFlacEncoderForAnyWorkerCount) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t bits;
    std::size_t frames;
  };
  // The mono case runs past frame 127, so runs that start there get a
  // frame number one byte longer than their encoder wrote.
  const Case cases[] = {
      {"mono 16-bit, 300 blocks and a partial one", 1, 16, 300 * 4096 + 1000},
      {"stereo 24-bit", 2, 24, 10 * 4096 + 17},
      {"6-channel 8-bit, whole blocks", 6, 8, 5 * 4096},
      {"stereo 12-bit, shorter than a block", 2, 12, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedAudio audio = signal(c.channels, c.bits, c.frames);
    PlainEncode reference = plainEncode(audio);
    // Different worker counts split the runs differently, yet the output must not change.
    for (unsigned workers : {1u, 2u, 3u, 7u}) {
      SCOPED_TRACE("workers " + std::to_string(workers));
      auto stream = encodeFlac(audio, workers);
      ASSERT_TRUE(stream) << stream.error();
      // The marker and STREAMINFO block alone take 4 + 4 + 34 = 42 bytes, and every case has
      // samples, so frames must follow.
      ASSERT_GT(stream->size(), 42u);
      // 0x80 marks the last metadata block with type 0 (STREAMINFO); 0x22 is its 34-byte length.
      EXPECT_EQ(stream->substr(0, 8), std::string("fLaC\x80\0\0\x22", 8));
      EXPECT_TRUE(stream->substr(42) == reference.frames) << "frames differ";

      const std::string& s = *stream;
      // STREAMINFO starts at byte 8: the two block sizes take 16 bits each, the two frame sizes 24
      // each, then rate, channels, bits and total in 20, 3, 5 and 36 bits.
      const std::size_t info = 8 * 8;
      EXPECT_EQ(bitsAt(s, info, 16), 4096u);
      EXPECT_EQ(bitsAt(s, info + 16, 16), 4096u);
      EXPECT_EQ(bitsAt(s, info + 32, 24), reference.info.min_framesize);
      EXPECT_EQ(bitsAt(s, info + 56, 24), reference.info.max_framesize);
      EXPECT_EQ(bitsAt(s, info + 80, 20), 44100u);
      EXPECT_EQ(bitsAt(s, info + 100, 3), c.channels - 1u);
      EXPECT_EQ(bitsAt(s, info + 103, 5), c.bits - 1u);
      EXPECT_EQ(bitsAt(s, info + 108, 36), c.frames);
      // 144 bits of fields end at byte 8 + 18 = 26, where the 16-byte MD5 begins.
      EXPECT_EQ(s.substr(26, 16), std::string(reinterpret_cast<const char*>(reference.info.md5sum), 16));
    }
  }
}

TEST(FlacEncoder, SilenceOfNoLengthIsAHeaderWithUnknownFrameSizes) {
  DecodedAudio audio;
  audio.channels = 2;
  audio.bits = 16;
  audio.sample_rate = 48000;
  auto stream = encodeFlac(audio, 4);
  ASSERT_TRUE(stream) << stream.error();
  // MD5 of nothing: d41d8cd98f00b204e9800998ecf8427e.
  const unsigned char expected[] = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22, 0x10, 0x00, 0x10, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B, 0xB8, 0x02, 0xF0, 0x00, 0x00,
                                    0x00, 0x00, 0xD4, 0x1D, 0x8C, 0xD9, 0x8F, 0x00, 0xB2, 0x04, 0xE9, 0x80,
                                    0x09, 0x98, 0xEC, 0xF8, 0x42, 0x7E};
  // The whole 42-byte header is compared, so zero frame sizes and the MD5 of no samples are both
  // fixed.
  EXPECT_EQ(*stream, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(FlacEncoder, FailuresCarryTheEncodersMessage) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t bits;
    std::int32_t sample;
    std::string expected;
  };
  const Case cases[] = {
      {"nine channels", 9, 16, 0, "flac config: FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_NUMBER_OF_CHANNELS"},
      {"no channels", 0, 16, 0, "flac config: FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_NUMBER_OF_CHANNELS"},
      {"40 bits", 2, 40, 0, "flac config: FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_BITS_PER_SAMPLE"},
      {"sample beyond 16 bits", 2, 16, 32768, "flac encode: input sample must be in the range of bits=16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedAudio audio;
    audio.channels = c.channels;
    audio.bits = c.bits;
    audio.sample_rate = 44100;
    // Taking the larger of the channel count and 1 keeps index 4500 inside the vector when no
    // channels are given.
    audio.samples.assign(std::max<std::size_t>(c.channels, 1) * 5000, 0);
    // 32768 is one past the largest 16-bit sample, 32767.
    audio.samples[4500] = c.sample;
    auto stream = encodeFlac(audio, 2);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), c.expected);
  }
}

}  // namespace
}  // namespace qm
