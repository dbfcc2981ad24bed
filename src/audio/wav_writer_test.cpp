/*
 * Checks WavWriter byte for byte against a header assembled independently here. The cases use
 * channel counts below and above the 18 speaker positions and all three sample widths. Each
 * unsupported format, out-of-range sample and partial frame must produce its exact error text.
 */
#include "audio/wav_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm {
namespace {

// Each value becomes one char, so only values below 256 are meant.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The expected header at a fixed 48000 Hz, with mask given as its four little-endian bytes. The
// RIFF size is 60 plus the data bytes: the 68-byte header less the 8 bytes of "RIFF" and its size
// field.
std::string header(std::uint16_t channels, std::uint32_t bits, std::uint32_t data_bytes, std::string mask) {
  const unsigned width = bits / 8;
  const std::uint32_t rate = 48000;
  auto le32 = [](std::uint32_t v) { return bytes({v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24}); };
  auto le16 = [](unsigned v) { return bytes({v & 0xFF, v >> 8}); };
  return "RIFF" + le32(60 + data_bytes) + "WAVEfmt " + le32(40) + le16(0xFFFE) + le16(channels) + le32(rate) +
         le32(rate * channels * width) + le16(channels * width) + le16(8 * width) + le16(22) + le16(bits) + mask +
         bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) +
         "data" + le32(data_bytes);
}

TEST(WavWriter, WritesTheExtensibleLayout) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t bits;
    std::vector<std::int32_t> samples;
    std::string mask;
    std::string data;
  };
  // Nine samples on nine channels make exactly one frame, and they include both ends of the 16-bit
  // range.
  std::vector<std::int32_t> nine16 = {0, 1, -1, 32767, -32768, 2, 3, 4, 0x1234};
  std::vector<std::int32_t> twenty8(20, 0);
  twenty8[0] = -128;
  twenty8[1] = 127;
  twenty8[2] = -1;
  // 8-bit samples are stored unsigned: -128, 127 and -1 become 0x00, 0xFF and 0x7F, and the
  // seventeen zeros become 0x80.
  std::string twenty8data(20, '\x80');
  twenty8data[0] = '\x00';
  twenty8data[1] = '\xFF';
  twenty8data[2] = '\x7F';
  // Masks: 9 channels set 9 bits (FF 01), 20 channels are capped at 18 bits (FF FF 03), and 3
  // channels set 0x07.
  const Case cases[] = {
      {"9 channels, 16-bit", 9, 16, nine16, bytes({0xFF, 0x01, 0, 0}),
       bytes({0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80, 2, 0, 3, 0, 4, 0, 0x34, 0x12})},
      {"20 channels, 8-bit stored unsigned", 20, 8, twenty8, bytes({0xFF, 0xFF, 0x03, 0}), twenty8data},
      {"3 channels, 24-bit little-endian", 3, 24, {8388607, -8388608, 0x123456}, bytes({0x07, 0, 0, 0}),
       bytes({0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x56, 0x34, 0x12})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto writer = WavWriter::create(48000, c.channels, c.bits);
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->writeSamples(c.samples));
    auto file = std::move(*writer).finalize();
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*file, header(c.channels, c.bits, static_cast<std::uint32_t>(c.data.size()), c.mask) + c.data);
    // The 68 header bytes come before the data.
    EXPECT_EQ(file->size(), 68 + c.data.size());
  }
}

TEST(WavWriter, RefusesWhatItCannotWrite) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t bits;
    std::vector<std::int32_t> samples;
    std::string expected;
  };
  // Each case fails at the first step whose rule it breaks, and an empty error would mean all
  // three steps succeeded. {1, 2, 3} on 9 channels passes writeSamples and is refused only when
  // finalize builds the header.
  const Case cases[] = {
      {"20 bits", 10, 20, {}, "The wave format of the file is not supported."},
      {"32 bits", 10, 32, {}, "The wave format of the file is not supported."},
      {"12 bits", 10, 12, {}, "The wave format of the file is not supported."},
      {"no channels", 0, 16, {}, "The wave format of the file is not supported."},
      {"sample beyond 8 bits", 9, 8, {128}, "The sample has more bits than the destination type."},
      {"sample beyond 16 bits", 9, 16, {-32769}, "The sample has more bits than the destination type."},
      {"partial frame", 9, 16, {1, 2, 3}, "The number of samples written is not a multiple of the number of channels."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto writer = WavWriter::create(48000, c.channels, c.bits);
    std::string error;
    if (!writer) {
      error = writer.error();
    } else if (auto written = writer->writeSamples(c.samples); !written) {
      error = written.error();
    } else if (auto file = std::move(*writer).finalize(); !file) {
      error = file.error();
    }
    EXPECT_EQ(error, c.expected);
  }
}

}  // namespace
}  // namespace qm
