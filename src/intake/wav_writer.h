#pragma once
// RIFF WAVE writer for integer PCM with the WAVE_FORMAT_EXTENSIBLE header,
// building the whole file in memory.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace qm {

class WavWriter {
 public:
  // 8, 16 or 24 bits and at least one channel; otherwise
  // "The wave format of the file is not supported.".
  static std::expected<WavWriter, std::string> create(std::uint32_t sample_rate,
                                                      std::uint16_t channels, std::uint32_t bits);

  // Appends interleaved samples; one outside the signed range of `bits` fails
  // with "The sample has more bits than the destination type." and is not written.
  std::expected<void, std::string> writeSamples(std::span<const std::int32_t> samples);

  // Fills in the chunk sizes and hands over the file's bytes.
  std::expected<std::string, std::string> finalize() &&;

 private:
  WavWriter(std::uint16_t channels, std::uint32_t bits, std::string header)
      : channels_(channels), bits_(bits), bytes_(std::move(header)) {}

  std::uint16_t channels_;
  std::uint32_t bits_;
  std::uint64_t samples_written_ = 0;
  std::string bytes_;
};

}  // namespace qm
