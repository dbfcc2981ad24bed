#pragma once
// RIFF WAVE writer for integer PCM with the WAVE_FORMAT_EXTENSIBLE header:
// the whole file in memory, or its samples handed over as they come and the
// header last.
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

  // The sample bytes written since the last call, which the writer no longer
  // holds; they belong after the header and the bytes taken before.
  std::string takeSamples();

  // The 68-byte header with the chunk sizes of every sample written so far.
  std::expected<std::string, std::string> header() const;

  // Fills in the chunk sizes and hands over the file's bytes (the samples
  // not taken).
  std::expected<std::string, std::string> finalize() &&;

 private:
  WavWriter(std::uint16_t channels, std::uint32_t bits, std::string header)
      : channels_(channels), bits_(bits), header_(std::move(header)) {}

  std::uint16_t channels_;
  std::uint32_t bits_;
  std::uint64_t samples_written_ = 0;
  std::string header_;
  std::string bytes_;
};

}  // namespace qm
