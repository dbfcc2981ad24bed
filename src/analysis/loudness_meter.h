#pragma once
// BS.1770 gated integrated loudness fed block by block as audio is decoded,
// so that the measurement needs no second pass over a whole lane.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qm {

class LoudnessMeter {
 public:
  // A meter for interleaved samples within the signed range of `bits`, channel
  // i at the i-th lowest set bit of `layout`. Setup failures ("no channels",
  // "loudness meter: {}", "loudness channel map: {}") are kept and reported by
  // finish(), so that feeding code needs no checks of its own.
  LoudnessMeter(std::uint16_t channels, std::uint32_t sample_rate, std::uint32_t layout, std::uint32_t bits);
  ~LoudnessMeter();
  LoudnessMeter(LoudnessMeter&&) noexcept;
  LoudnessMeter& operator=(LoudnessMeter&&) noexcept;
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // Appends whole frames; a trailing partial frame is kept for the next call.
  void add(std::span<const std::int32_t> samples);

  // The integrated loudness in LUFS (-infinity when no block passed the gate),
  // or the first failure's reason text.
  std::expected<double, std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qm
