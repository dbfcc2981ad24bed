#include "record/abx_sequential.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace qm {
namespace {

using Mass = std::vector<double>;  // probability by number correct

// One more trial: every path still going splits into a right and a wrong answer.
Mass step(const Mass& going, double p) {
  Mass next(going.size() + 1, 0.0);
  for (std::size_t k = 0; k < going.size(); ++k) {
    next[k] += going[k] * (1 - p);
    next[k + 1] += going[k] * p;
  }
  return next;
}

// Σ_{k ≥ from} mass[k], summed from the top so that it is the same sum everywhere.
double tailFrom(const Mass& mass, std::uint64_t from) {
  double sum = 0;
  for (std::size_t k = mass.size(); k-- > from;) sum += mass[k];
  return sum;
}

bool stopsUp(const SequentialBoundaries& b, std::size_t look, std::uint64_t k) {
  return b.upper[look] && k >= *b.upper[look];
}

bool stopsDown(const SequentialBoundaries& b, std::size_t look, std::uint64_t k) {
  return b.lower[look] && k <= *b.lower[look];
}

void removeStopped(const SequentialBoundaries& b, std::size_t look, Mass& mass) {
  for (std::size_t k = 0; k < mass.size(); ++k)
    if (stopsUp(b, look, k) || stopsDown(b, look, k)) mass[k] = 0;
}

// Walks every path under `p`, calling visit(look, mass) with the mass that
// reaches each look before the look's stops are taken out.
template <class Visit>
void walk(const SequentialBoundaries& b, double p, Visit visit) {
  Mass going{1.0};
  for (std::size_t look = 0; look < b.upper.size(); ++look) {
    going = step(going, p);
    visit(look, static_cast<const Mass&>(going));
    removeStopped(b, look, going);
  }
}

}  // namespace

SequentialBoundaries sequentialBoundaries(std::uint64_t max_trials, double alpha, double p1) {
  assert(max_trials >= 1 && max_trials <= kMaxSequentialTrials);
  // Log likelihood ratio after k of t correct: k·right + (t − k)·wrong, so
  // Wald's thresholds ln A and ln B are crossed at counts linear in t.
  const double right = std::log(2 * p1);
  const double wrong = std::log(2 * (1 - p1));
  const double upper_log = std::log((1 - kSequentialBeta) / alpha);
  const double lower_log = std::log(kSequentialBeta / (1 - alpha));

  SequentialBoundaries b;
  b.upper.resize(max_trials);
  b.lower.resize(max_trials);
  double spent = 0;  // P(stopped significant so far) under guessing
  Mass going{1.0};
  for (std::uint64_t t = 1; t <= max_trials; ++t) {
    going = step(going, 0.5);
    const std::size_t look = t - 1;
    const auto td = static_cast<double>(t);
    std::uint64_t up;
    if (t < max_trials) {
      const double wald_up = std::ceil((upper_log - td * wrong) / (right - wrong));
      up = wald_up < 1 ? 1 : static_cast<std::uint64_t>(std::min(wald_up, td + 1));
      while (up <= t && spent + tailFrom(going, up) > alpha) ++up;
      const double wald_down = std::floor((lower_log - td * wrong) / (right - wrong));
      if (wald_down >= 0) b.lower[look] = std::min(static_cast<std::uint64_t>(wald_down), up - 1);
    } else {
      up = 0;
      while (spent + tailFrom(going, up) > alpha) ++up;
      if (up >= 1) b.lower[look] = up - 1;
    }
    if (up <= t) b.upper[look] = up;
    spent += tailFrom(going, up);
    removeStopped(b, look, going);
  }
  return b;
}

SequentialExit exitAt(const SequentialBoundaries& b, std::uint64_t correct, std::uint64_t trials) {
  if (trials == 0 || trials > b.upper.size()) return SequentialExit::Continue;
  if (stopsUp(b, trials - 1, correct)) return SequentialExit::Upper;
  if (stopsDown(b, trials - 1, correct)) return SequentialExit::Lower;
  return SequentialExit::Continue;
}

double stagewisePValue(const SequentialBoundaries& b, std::uint64_t correct, std::uint64_t trials) {
  double earlier = 0, p = 1;
  walk(b, 0.5, [&](std::size_t look, const Mass& mass) {
    if (look + 1 < trials && b.upper[look]) earlier += tailFrom(mass, *b.upper[look]);
    if (look + 1 == trials) p = earlier + tailFrom(mass, correct);
  });
  return p;
}

double sequentialPower(const SequentialBoundaries& b, double p) {
  double power = 0;
  walk(b, p, [&](std::size_t look, const Mass& mass) {
    if (b.upper[look]) power += tailFrom(mass, *b.upper[look]);
  });
  return power;
}

double sequentialMeanTrials(const SequentialBoundaries& b, double p) {
  double mean = 0;
  walk(b, p, [&](std::size_t look, const Mass& mass) {
    double stopped = 0;
    for (std::size_t k = 0; k < mass.size(); ++k)
      if (look + 1 == b.upper.size() || stopsUp(b, look, k) || stopsDown(b, look, k)) stopped += mass[k];
    mean += static_cast<double>(look + 1) * stopped;
  });
  return mean;
}

}  // namespace qm
