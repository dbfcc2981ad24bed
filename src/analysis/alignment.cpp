#include "analysis/alignment.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <numbers>
#include <system_error>
#include <thread>
#include <utility>

namespace qm {
namespace {

// The range of the 16-bit downmix.
constexpr std::int32_t kInt16Max = std::numeric_limits<std::int16_t>::max();
constexpr std::int32_t kInt16Min = std::numeric_limits<std::int16_t>::min();

// The excerpt is the loudest 30 s of the shorter lane.
constexpr std::uint64_t kExcerptSeconds = 30;
// A peak is clear when its |correlation| reaches 0.5 and it stands 1.5 times
// above every lag outside its own lobe.
constexpr double kMinCorrelation = 0.5;
constexpr double kClarityRatio = 1.5;
// The exact correlation is first taken this many lags either side of the
// coarse peak, then followed uphill.
constexpr std::int64_t kRefineHalfWidth = 4;
// Below this many frames any lag correlates by chance; lanes from here up to
// the excerpt's length are correlated whole.
constexpr std::int64_t kMinExcerptFrames = 64;
// Lags are searched this far (5 ms) beyond the range that can be reported,
// so that a peak just outside it shows as a peak out there rather than as
// the slope of its lobe on the bound. Wider than the half-height lobe of a
// copy low-passed at 500 Hz (about 30 samples at 44.1 kHz).
constexpr std::uint32_t kSearchMarginDivisor = 200;

// FFTW's planner is not thread-safe; executing distinct plans is.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

struct FftwDeleter {
  void operator()(void* pointer) const { fftwf_free(pointer); }
};
using RealBuffer = std::unique_ptr<float[], FftwDeleter>;
using ComplexBuffer = std::unique_ptr<fftwf_complex[], FftwDeleter>;

RealBuffer realBuffer(std::size_t n) {
  RealBuffer buffer(fftwf_alloc_real(n));
  if (!buffer) throw std::bad_alloc();
  return buffer;
}

ComplexBuffer complexBuffer(std::size_t n) {
  ComplexBuffer buffer(fftwf_alloc_complex(n));
  if (!buffer) throw std::bad_alloc();
  return buffer;
}

// The smallest 2^a·3^b·5^c not below n: sizes FFTW transforms fastest.
std::size_t fftSize(std::size_t n) {
  std::size_t best = std::bit_ceil(n);
  for (std::size_t p5 = 1; p5 < best; p5 *= 5) {
    for (std::size_t p3 = p5; p3 < best; p3 *= 3) {
      std::size_t size = p3;
      while (size < n) size *= 2;
      best = std::min(best, size);
    }
  }
  return best;
}

std::int64_t square(std::int64_t value) { return value * value; }

// Start of the contiguous window of `length` frames with the most energy
// (the earliest one on ties).
std::size_t loudestWindow(std::span<const std::int16_t> mono, std::size_t length) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum += square(mono[i]);
  std::int64_t best = sum;
  std::size_t start = 0;
  for (std::size_t i = length; i < mono.size(); ++i) {
    sum += square(mono[i]) - square(mono[i - length]);
    if (sum > best) {
      best = sum;
      start = i - length + 1;
    }
  }
  return start;
}

// Energy of a range of a sequence and of its first difference, kept up to
// date as the range's bounds move (each bound only one way, so a whole sweep
// costs one pass).
class SlidingEnergy {
 public:
  explicit SlidingEnergy(std::span<const std::int16_t> samples) : samples_(samples) {}

  void moveTo(std::int64_t lo, std::int64_t hi) {
    if (hi <= lo || hi <= lo_ || lo >= hi_) {
      lo_ = hi_ = lo;
      plain_ = differenced_ = 0;
    }
    while (hi_ < hi) add(hi_++, 1);
    while (lo_ > lo) add(--lo_, 1);
    while (hi_ > hi) add(--hi_, -1);
    while (lo_ < lo) add(lo_++, -1);
  }
  std::int64_t plain() const { return plain_; }
  std::int64_t differenced() const { return differenced_; }

 private:
  void add(std::int64_t i, std::int64_t sign) {
    const std::int64_t value = samples_[static_cast<std::size_t>(i)];
    const std::int64_t previous = i == 0 ? 0 : samples_[static_cast<std::size_t>(i - 1)];
    plain_ += sign * square(value);
    differenced_ += sign * square(value - previous);
  }
  std::span<const std::int16_t> samples_;
  std::int64_t lo_ = 0;
  std::int64_t hi_ = 0;
  std::int64_t plain_ = 0;
  std::int64_t differenced_ = 0;
};

double normalised(double product, std::int64_t energy_x, std::int64_t energy_y) {
  if (energy_x <= 0 || energy_y <= 0) return 0.0;
  return product / std::sqrt(static_cast<double>(energy_x) * static_cast<double>(energy_y));
}

// The normalised correlation of two equally long runs with each run's mean
// removed: a DC offset on unrelated audio would otherwise correlate. Exact
// sums in integers; 128 bits hold n·Σab for 2^21 frames of 16-bit samples.
double centredCorrelation(std::span<const std::int16_t> a, std::span<const std::int16_t> b) {
  std::int64_t sum_a = 0, sum_b = 0, sum_ab = 0, sum_aa = 0, sum_bb = 0;
  for (std::size_t t = 0; t < a.size(); ++t) {
    const std::int64_t u = a[t], v = b[t];
    sum_a += u;
    sum_b += v;
    sum_ab += u * v;
    sum_aa += u * u;
    sum_bb += v * v;
  }
  // Sums of up to 2^31 products of 16-bit samples overflow 64 bits once
  // multiplied by n; GCC's 128-bit integer keeps them exact.
  __extension__ using Wide = __int128;
  const auto n = static_cast<Wide>(a.size());
  const Wide covariance = n * sum_ab - static_cast<Wide>(sum_a) * sum_b;
  const Wide variance_a = n * sum_aa - static_cast<Wide>(sum_a) * sum_a;
  const Wide variance_b = n * sum_bb - static_cast<Wide>(sum_b) * sum_b;
  if (variance_a <= 0 || variance_b <= 0) return 0.0;
  return static_cast<double>(covariance) /
         std::sqrt(static_cast<double>(variance_a) * static_cast<double>(variance_b));
}

// Whether an estimate's paired transforms may run on a second thread: when
// there are fewer pairs than processors.
enum class Split { OneThread, TwoThreads };

// The estimate of `other` against `excerpt_lane`: other[u + lag] ≈ ±excerpt_lane[u].
struct Peak {
  std::optional<AlignmentUnclear> unclear;
  std::int64_t lag = 0;
  double correlation = 0;  // signed
};

// The stretch of the shorter lane that is correlated, and the lags searched
// against the other lane: y[t + k] pairs with x[t] at lag lo_lag + k, where
// y is the other lane from window_start on.
struct Excerpt {
  std::span<const std::int16_t> x;
  std::int64_t m = 0;                 // frames in the excerpt
  std::int64_t report_lo = 0;         // lags that may be reported
  std::int64_t report_hi = 0;
  std::int64_t searched_overlap = 0;  // least overlap a searched lag needs
  std::int64_t lo_lag = 0;            // first lag searched
  std::int64_t lags = 0;              // lags searched
  std::int64_t window_start = 0;      // where y starts in the other lane
  std::int64_t window = 0;            // frames of y
  std::int64_t valid_lo = 0;          // the part of y inside the other lane
  std::int64_t valid_hi = 0;

  // The excerpt's frames that overlap the other lane at the k-th lag.
  std::pair<std::int64_t, std::int64_t> overlapOf(std::int64_t k) const {
    const std::int64_t lo = std::max<std::int64_t>(0, valid_lo - k);
    const std::int64_t hi = std::min(m, valid_hi - k);
    return std::pair{lo, hi};
  }
};

// Chooses the excerpt and the lags to search. The loudest stretch carries the
// most signal above the noise, and a lag is searched only where enough of the
// excerpt overlaps the other lane to correlate by more than chance; nullopt
// when no lag can be reported.
std::optional<Excerpt> chooseExcerpt(std::span<const std::int16_t> shorter, std::span<const std::int16_t> other,
                                     std::int64_t max_lag, std::int64_t margin, std::size_t excerpt_frames) {
  const auto m = static_cast<std::int64_t>(std::min<std::size_t>(shorter.size(), excerpt_frames));
  if (m < kMinExcerptFrames || other.empty()) return std::nullopt;
  const auto e0 = static_cast<std::int64_t>(loudestWindow(shorter, static_cast<std::size_t>(m)));
  const auto other_frames = static_cast<std::int64_t>(other.size());

  Excerpt excerpt;
  excerpt.x = shorter.subspan(static_cast<std::size_t>(e0), static_cast<std::size_t>(m));
  excerpt.m = m;
  // A lag can be reported only when at least half the excerpt overlaps the
  // other lane; a few overlapping samples would correlate by chance. That
  // also bounds the search to what the lanes can hold.
  const std::int64_t min_overlap = (m + 1) / 2;
  excerpt.report_lo = std::max(-max_lag, min_overlap - e0 - m);
  excerpt.report_hi = std::min(max_lag, other_frames - e0 - min_overlap);
  if (excerpt.report_lo > excerpt.report_hi) return std::nullopt;
  // The search reaches a little past both bounds, with at least a quarter of
  // the excerpt overlapping there.
  margin = std::clamp<std::int64_t>(margin, 1, min_overlap / 2);
  excerpt.searched_overlap = min_overlap - margin;
  excerpt.lo_lag = excerpt.report_lo - margin;
  const std::int64_t hi_lag = excerpt.report_hi + margin;
  excerpt.lags = hi_lag - excerpt.lo_lag + 1;

  // y is the other lane from e0 + lo_lag on, zero outside the lane.
  excerpt.window_start = e0 + excerpt.lo_lag;
  excerpt.window = m + excerpt.lags - 1;
  excerpt.valid_lo = std::max<std::int64_t>(0, -excerpt.window_start);
  excerpt.valid_hi = std::min(excerpt.window, other_frames - excerpt.window_start);
  return excerpt;
}

// The normalised correlation of the excerpt's first differences with the
// other lane's at every searched lag (0 where too little overlaps). One pair
// of transforms costs far less than a 30 s sum at each of the ±2 s of lags.
RealBuffer correlate(const Excerpt& excerpt, std::span<const std::int16_t> other, Split split) {
  const std::int64_t m = excerpt.m;
  const std::int64_t lags = excerpt.lags;
  const std::int64_t window_start = excerpt.window_start;
  const std::size_t n = fftSize(static_cast<std::size_t>(excerpt.window));
  const std::size_t bins = n / 2 + 1;
  RealBuffer xs = realBuffer(n);
  RealBuffer ys = realBuffer(n);
  ComplexBuffer xf = complexBuffer(bins);
  ComplexBuffer yf = complexBuffer(bins);
  fftwf_plan plans[4];
  {
    std::lock_guard lock(plannerMutex());
    const int size = static_cast<int>(n);
    plans[0] = fftwf_plan_dft_r2c_1d(size, xs.get(), xf.get(), FFTW_ESTIMATE);
    plans[1] = fftwf_plan_dft_r2c_1d(size, ys.get(), yf.get(), FFTW_ESTIMATE);
    plans[2] = fftwf_plan_dft_c2r_1d(size, xf.get(), xs.get(), FFTW_ESTIMATE);
    plans[3] = fftwf_plan_dft_c2r_1d(size, yf.get(), ys.get(), FFTW_ESTIMATE);
  }
  std::fill_n(xs.get(), n, 0.0f);
  std::fill_n(ys.get(), n, 0.0f);
  for (std::int64_t t = 0; t < m; ++t) xs[static_cast<std::size_t>(t)] = excerpt.x[static_cast<std::size_t>(t)];
  for (std::int64_t j = excerpt.valid_lo; j < excerpt.valid_hi; ++j)
    ys[static_cast<std::size_t>(j)] = other[static_cast<std::size_t>(window_start + j)];

  const auto executeBoth = [&](fftwf_plan first, fftwf_plan second) {
    std::optional<std::thread> helper;
    if (split == Split::TwoThreads) {
      try {
        helper.emplace([second] { fftwf_execute(second); });
      } catch (const std::system_error&) {
        // no thread to spare: both on this one
      }
    }
    fftwf_execute(first);
    if (helper)
      helper->join();
    else
      fftwf_execute(second);
  };
  executeBoth(plans[0], plans[1]);
  // The cross-spectrum conj(X)·Y gives the plain correlation; weighted by
  // |1 − e^{−iω}|² it gives the correlation of the first differences. Audio
  // is strongly correlated from one sample to the next, so the plain peak is
  // many samples wide; the differenced one is sharp wherever the signal has
  // any breadth, and stays periodic for a periodic signal.
  // e^{iωf} by rotation rather than a cosine per bin; the drift over a few
  // million steps in double is far below float precision.
  const double step = 2.0 * std::numbers::pi / static_cast<double>(n);
  const double step_cos = std::cos(step), step_sin = std::sin(step);
  double rotation_cos = 1.0, rotation_sin = 0.0;
  for (std::size_t f = 0; f < bins; ++f) {
    const float xr = xf[f][0], xi = -xf[f][1];
    const float yr = yf[f][0], yi = yf[f][1];
    const float pr = xr * yr - xi * yi, pi = xr * yi + xi * yr;
    const auto weight = static_cast<float>(2.0 - 2.0 * rotation_cos);
    const double next_cos = rotation_cos * step_cos - rotation_sin * step_sin;
    rotation_sin = rotation_sin * step_cos + rotation_cos * step_sin;
    rotation_cos = next_cos;
    xf[f][0] = pr;
    xf[f][1] = pi;
    yf[f][0] = pr * weight;
    yf[f][1] = pi * weight;
  }
  executeBoth(plans[2], plans[3]);
  {
    std::lock_guard lock(plannerMutex());
    for (auto plan : plans) fftwf_destroy_plan(plan);
  }

  // Normalise each lag over the samples that overlap; lags with too little
  // overlap are left out (0).
  SlidingEnergy x_energy(excerpt.x);
  SlidingEnergy y_energy(other);
  const double scale = 1.0 / static_cast<double>(n);
  float* plain = xs.get();
  float* differenced = ys.get();
  for (std::int64_t k = 0; k < lags; ++k) {
    const auto [lo, hi] = excerpt.overlapOf(k);
    const auto i = static_cast<std::size_t>(k);
    if (hi - lo < excerpt.searched_overlap) {
      plain[i] = differenced[i] = 0.0f;
      continue;
    }
    x_energy.moveTo(lo, hi);
    y_energy.moveTo(window_start + lo + k, window_start + hi + k);
    plain[i] = static_cast<float>(normalised(plain[i] * scale, x_energy.plain(), y_energy.plain()));
    differenced[i] = static_cast<float>(
        normalised(differenced[i] * scale, x_energy.differenced(), y_energy.differenced()));
  }
  return ys;
}

// Decides from the differenced correlation whether the peak is clear, and
// where it lies exactly. The float transforms find the peak's neighbourhood;
// only an exact sum can tell neighbouring lags apart, and only the lobe's
// height against everything else can tell a true match from a periodic one.
Peak judge(const Excerpt& excerpt, std::span<const std::int16_t> other, const float* differenced) {
  const std::int64_t lags = excerpt.lags;
  std::int64_t coarse = 0;
  for (std::int64_t k = 1; k < lags; ++k)
    if (std::fabs(differenced[k]) > std::fabs(differenced[coarse])) coarse = k;
  if (differenced[coarse] == 0.0f) return {AlignmentUnclear::Uncorrelated};

  // Refine exactly, in integers and without the excerpts' means, to the lag
  // near the coarse peak with the largest |correlation|, then uphill from
  // there, so that the lag found is a local maximum of the correlation.
  const auto exactAt = [&](std::int64_t k) -> std::optional<double> {
    if (k < 0 || k >= lags) return std::nullopt;
    const auto [lo, hi] = excerpt.overlapOf(k);
    if (hi - lo < excerpt.searched_overlap) return std::nullopt;
    return centredCorrelation(
        excerpt.x.subspan(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo)),
        other.subspan(static_cast<std::size_t>(excerpt.window_start + lo + k), static_cast<std::size_t>(hi - lo)));
  };
  std::int64_t best = -1;
  double best_correlation = 0;
  for (std::int64_t k = coarse - kRefineHalfWidth; k <= coarse + kRefineHalfWidth; ++k) {
    const auto correlation = exactAt(k);
    if (correlation && (best < 0 || std::fabs(*correlation) > std::fabs(best_correlation))) {
      best = k;
      best_correlation = *correlation;
    }
  }
  if (best < 0) return {AlignmentUnclear::Uncorrelated};
  for (const std::int64_t step : {std::int64_t{-1}, std::int64_t{1}}) {
    if (best != coarse + step * kRefineHalfWidth) continue;
    for (auto next = exactAt(best + step); next && std::fabs(*next) > std::fabs(best_correlation);
         next = exactAt(best + step)) {
      best += step;
      best_correlation = *next;
    }
  }

  // The peak's own lobe in the differenced correlation reaches as far as it
  // stays above half the peak's height with the peak's sign; everything from
  // there on is "elsewhere". Band-limited audio has a wide lobe (about 16
  // lags either side at a 500 Hz low-pass), a periodic signal a lobe of the
  // other sign or a twin peak within a period.
  const float height = std::fabs(differenced[coarse]);
  const bool positive = differenced[coarse] > 0.0f;
  const auto inLobe = [&](std::int64_t k) {
    const float value = positive ? differenced[k] : -differenced[k];
    return value > 0.5f * height;
  };
  std::int64_t lobe_lo = coarse, lobe_hi = coarse;
  while (lobe_lo > 0 && inLobe(lobe_lo - 1)) --lobe_lo;
  while (lobe_hi + 1 < lags && inLobe(lobe_hi + 1)) ++lobe_hi;
  float elsewhere = 0.0f;
  for (std::int64_t k = 0; k < lags; ++k)
    if (k < lobe_lo || k > lobe_hi) elsewhere = std::max(elsewhere, std::fabs(differenced[k]));

  Peak result{std::nullopt, excerpt.lo_lag + best, best_correlation};
  if (std::fabs(best_correlation) < kMinCorrelation)
    result.unclear = AlignmentUnclear::Uncorrelated;
  else if (height < kClarityRatio * elsewhere)
    result.unclear = AlignmentUnclear::Periodic;
  else if (best == 0 || best == lags - 1 || result.lag < excerpt.report_lo || result.lag > excerpt.report_hi)
    // On the edge of the search the true peak may lie further out.
    result.unclear = AlignmentUnclear::BeyondRange;
  return result;
}

Peak findPeak(std::span<const std::int16_t> shorter, std::span<const std::int16_t> other,
              std::int64_t max_lag, std::int64_t margin, std::size_t excerpt_frames, Split split) {
  const auto excerpt = chooseExcerpt(shorter, other, max_lag, margin, excerpt_frames);
  if (!excerpt) return {AlignmentUnclear::Uncorrelated};
  const RealBuffer differenced = correlate(*excerpt, other, split);
  return judge(*excerpt, other, differenced.get());
}

AlignmentEstimate estimatePair(const AlignmentLane& lane, const AlignmentLane& reference, Split split) {
  AlignmentEstimate estimate;
  estimate.lane = lane.label;
  estimate.reference = reference.label;
  if (lane.sample_rate != reference.sample_rate) {
    estimate.unclear = AlignmentUnclear::RatesDiffer;
    return estimate;
  }
  const std::uint32_t rate = lane.sample_rate;
  estimate.sample_rate = rate;
  // The excerpt comes from the shorter lane (on a tie, the one whose content
  // digest sorts first; the reference when those are equal too); when that is
  // the lane itself, the lag found is the reference's against it.
  const bool reference_shorter = reference.mono.size() != lane.mono.size() ? reference.mono.size() < lane.mono.size()
                                                                          : reference.content <= lane.content;
  const auto& shorter = reference_shorter ? reference.mono : lane.mono;
  const auto& other = reference_shorter ? lane.mono : reference.mono;
  const Peak peak = findPeak(shorter, other, kAlignmentSearchSeconds * rate, rate / kSearchMarginDivisor,
                             static_cast<std::size_t>(kExcerptSeconds * rate), split);
  estimate.unclear = peak.unclear;
  if (!peak.unclear) {
    estimate.lag_samples = reference_shorter ? peak.lag : -peak.lag;
    estimate.polarity = peak.correlation < 0 ? -1 : 1;
    estimate.correlation = std::fabs(peak.correlation);
  }
  return estimate;
}

}  // namespace

const char* unclearReason(AlignmentUnclear reason) {
  switch (reason) {
    case AlignmentUnclear::Uncorrelated:
      return "uncorrelated";
    case AlignmentUnclear::Periodic:
      return "periodic";
    case AlignmentUnclear::RatesDiffer:
      return "rates differ";
    case AlignmentUnclear::BeyondRange:
      return "beyond the search range";
  }
  return "uncorrelated";
}

double AlignmentEstimate::lagMs() const {
  return framesToMs(static_cast<double>(lag_samples), sample_rate);
}

MonoDownmixer::MonoDownmixer(std::uint16_t channels, std::uint64_t expected_frames) : channels_(channels) {
  mono_.reserve(static_cast<std::size_t>(expected_frames));
}

void MonoDownmixer::add(std::span<const std::int32_t> samples) {
  if (channels_ == 0) return;
  const std::size_t frames = samples.size() / channels_;
  const std::int32_t* in = samples.data();
  // The extremes of the channel sums (int32: 26 channels of 24-bit samples
  // cannot overflow it). Mono and stereo get their own loops, which the
  // compiler vectorises.
  sums_.resize(frames);
  std::int32_t* sums = sums_.data();
  if (channels_ == 1) {
    for (std::size_t f = 0; f < frames; ++f) sums[f] = in[f];
  } else if (channels_ == 2) {
    for (std::size_t f = 0; f < frames; ++f) sums[f] = in[2 * f] + in[2 * f + 1];
  } else {
    for (std::size_t f = 0; f < frames; ++f) {
      std::int32_t sum = 0;
      for (std::size_t c = 0; c < channels_; ++c) sum += in[f * channels_ + c];
      sums[f] = sum;
    }
  }
  std::int32_t highest = 0, lowest = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    highest = std::max(highest, sums[f]);
    lowest = std::min(lowest, sums[f]);
  }
  int shift = shift_;
  while ((highest >> shift) > kInt16Max || (lowest >> shift) < kInt16Min) ++shift;
  if (shift != shift_) {
    for (auto& value : mono_) value = static_cast<std::int16_t>(value >> (shift - shift_));
    shift_ = shift;
  }
  const std::size_t start = mono_.size();
  mono_.resize(start + frames);
  std::int16_t* out = mono_.data() + start;
  for (std::size_t f = 0; f < frames; ++f) out[f] = static_cast<std::int16_t>(sums[f] >> shift);
}

std::vector<AlignmentEstimate> estimateAlignments(
    const std::vector<std::pair<AlignmentLane, AlignmentLane>>& pairs) {
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>(pairs.size(), processors);
  const Split split = pairs.size() < processors ? Split::TwoThreads : Split::OneThread;
  std::vector<AlignmentEstimate> estimates(pairs.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failures(pairs.size());
  const auto work = [&] {
    for (std::size_t i = next++; i < pairs.size(); i = next++) {
      try {
        estimates[i] = estimatePair(pairs[i].first, pairs[i].second, split);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer workers; the calling thread takes what is left
    }
  }
  work();
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return estimates;
}

}  // namespace qm
