#pragma once
// Alignment of two lanes found at load: the integer lag within ±2 s, the
// polarity and the peak normalised correlation, from an FFT cross-correlation
// of mono downmixes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/decoded_audio.h"

namespace qm {

// Lags are reported within this many seconds either way; a peak beyond them,
// or on the bound of what the lanes' overlap allows, is "beyond the search
// range".
constexpr std::int64_t kAlignmentSearchSeconds = 2;

// Why a pair has no clear alignment.
enum class AlignmentUnclear { Uncorrelated, Periodic, RatesDiffer, BeyondRange };

// "uncorrelated", "periodic", "rates differ" or "beyond the search range".
const char* unclearReason(AlignmentUnclear reason);

// One lane's estimate against a reference lane. A positive lag means the
// lane's content occurs later than the reference's; `correlation` is the
// magnitude of the peak's normalised correlation and `polarity` its sign.
struct AlignmentEstimate {
  std::string lane;
  std::string reference;
  std::optional<AlignmentUnclear> unclear;  // set when there is no clear peak
  std::int64_t lag_samples = 0;
  std::uint32_t sample_rate = 0;
  int polarity = 1;
  double correlation = 0;

  double lagMs() const;
};

// A lane as the estimator sees it: its label, rate and mono downmix, and its
// content's digest.
struct AlignmentLane {
  std::string label;
  std::uint32_t sample_rate = 0;
  std::span<const std::int16_t> mono;
  // Decides where the excerpt comes from when both lanes are equally long, so
  // that the estimate depends on the two contents and not on which of them is
  // the reference: read the other way round, only the lag's sign changes.
  std::string_view content;
};

// A lane's mono downmix in 16 bits, made block by block as it is decoded:
// the sum of its channels, shifted right just enough for the loudest frame
// to fit. The correlation is normalised, so the scale is irrelevant, and a
// quiet 24-bit lane keeps its full resolution. The shift grows as louder
// frames arrive, and what is already kept is shifted along (an arithmetic
// shift by a and then b is one by a + b), so the result is that of one
// shift chosen over the whole lane.
class MonoDownmixer {
 public:
  // `expected_frames` is a hint for the reservation.
  MonoDownmixer(std::uint16_t channels, std::uint64_t expected_frames);
  // Interleaved samples of whole frames.
  void add(std::span<const std::int32_t> samples);
  UninitialisedVector<std::int16_t> take() { return std::move(mono_); }

 private:
  std::size_t channels_;
  int shift_ = 0;
  UninitialisedVector<std::int16_t> mono_;
  UninitialisedVector<std::int32_t> sums_;  // one block's frame sums
};

// Each pair as (lane, reference), estimated concurrently on worker threads
// (at most one per processor, joined before returning); results in pair order.
std::vector<AlignmentEstimate> estimateAlignments(
    const std::vector<std::pair<AlignmentLane, AlignmentLane>>& pairs);

}  // namespace qm
