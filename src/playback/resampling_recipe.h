#pragma once
// How a lane at another rate is resampled, by the pages and by anything that
// checks them: libsoxr's very-high-quality recipe on 32-bit floats, each
// resampler in one thread (pages already share the server's page threads).
#include <soxr.h>

namespace qm {

// Where the stopband begins, as a fraction of the lower rate's Nyquist
// frequency. At exactly 1, libsoxr decimates by 2 or 4 in the frequency
// domain, dropping the upper half of each FFT block's spectrum: what it drops
// lies below the recipe's precision but depends on where the block starts, so
// a page started elsewhere than the lane differed from the lane resampled whole
// in about 1 sample in 250, by one step of the float. A millionth past it,
// every stage convolves exactly, so where a page starts reaches its floats
// only through double-precision rounding (see page_resampler.h); the aliasing
// let through comes from a band a millionth of that frequency wide (0.02 Hz
// above 22.05 kHz).
inline constexpr double kStopbandBegin = 1.000001;

inline soxr_io_spec_t resamplingIo() { return soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I); }

inline soxr_quality_spec_t resamplingQuality() {
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  quality.stopband_begin = kStopbandBegin;
  return quality;
}

inline soxr_runtime_spec_t resamplingRuntime() { return soxr_runtime_spec(1); }

}  // namespace qm
