/*
 * Compares candidate lengths and turns per-lane loudness readings into match gains that only ever
 * attenuate.
 */
#include "session/session.h"

#include <cmath>
#include <limits>

namespace qm {

bool durationMismatch(const CandidateFacts& a, const CandidateFacts& b) {
  // At one rate, frames compare exactly, so 48000 against 48001 is a mismatch; across rates, 1000
  // ms against 1000 ms is not.
  if (a.sample_rate == b.sample_rate) return a.frames != b.frames;
  return std::abs(a.durationMs() - b.durationMs()) > 0.5;
}

double CandidateFacts::durationMs() const {
  return framesToMs(static_cast<double>(frames), sample_rate);
}

LoudnessMatch computeLoudnessMatch(double a_lufs, double b_lufs, std::optional<double> src_lufs) {
  double reference = std::numeric_limits<double>::infinity();
  for (double lufs : {a_lufs, b_lufs, src_lufs.value_or(std::numeric_limits<double>::infinity())})
    if (std::isfinite(lufs)) reference = std::min(reference, lufs);

  const auto lane = [&](double lufs) {
    double gain = 0.0;
    // A gated lane, or a session with no finite reading at all, keeps 0 dB instead of an infinite
    // gain.
    if (std::isfinite(lufs) && std::isfinite(reference)) gain = std::min(reference - lufs, 0.0);
    return LaneLoudness{lufs, gain};
  };

  LoudnessMatch match;
  match.enabled = true;
  match.a = lane(a_lufs);
  match.b = lane(b_lufs);
  if (src_lufs) match.src = lane(*src_lufs);
  return match;
}

}  // namespace qm
