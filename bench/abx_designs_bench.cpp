// Simulates ABX runs of each design the panel offers and prints, beside the
// exact figures the program computes, how often a run ends significant and
// how many trials it takes: under guessing (the type I error) and for a
// listener right 70 % of the time (the power).
//   qm-abx-bench [runs] [seed]      runs per design and listener, default 10^6
#include <cstdio>
#include <cstdlib>
#include <random>

#include "record/abx_design.h"
#include "record/abx_statistics.h"

namespace {

using qm::AbxDesign;

struct Simulated {
  double rejected = 0;  // share of runs that ended significant
  double mean_trials = 0;
};

// One answer after another, each right with probability `p`, until the design stops the run.
Simulated simulate(const AbxDesign& design, double p, std::uint64_t runs, std::mt19937_64& random) {
  std::bernoulli_distribution right(p);
  const bool sequential = design.kind == AbxDesign::Kind::Sequential;
  const qm::SequentialBoundaries boundaries =
      sequential ? qm::sequentialBoundaries(design.trials, design.alpha, design.p1) : qm::SequentialBoundaries{};
  const std::uint64_t critical = qm::fixedCriticalCount(design.trials, design.alpha);
  std::uint64_t rejected = 0, trials = 0;
  for (std::uint64_t run = 0; run < runs; ++run) {
    std::uint64_t correct = 0, t = 0;
    while (t < design.trials) {
      ++t;
      correct += right(random) ? 1 : 0;
      if (!sequential) continue;
      const qm::SequentialExit exit = qm::exitAt(boundaries, correct, t);
      if (exit == qm::SequentialExit::Continue) continue;
      rejected += exit == qm::SequentialExit::Upper ? 1 : 0;
      break;
    }
    if (!sequential) rejected += correct >= critical ? 1 : 0;
    trials += t;
  }
  return {static_cast<double>(rejected) / static_cast<double>(runs),
          static_cast<double>(trials) / static_cast<double>(runs)};
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t runs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  std::mt19937_64 random(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20261217);
  const struct {
    const char* name;
    AbxDesign design;
  } designs[] = {
      {"fixed, 16 trials, alpha 0.05", AbxDesign{}},
      {"sequential (truncated SPRT), at most 32 trials, alpha 0.05, p1 0.7", qm::kDefaultSequentialDesign},
  };
  std::printf("%llu simulated runs per design and listener; exact figures from the boundaries in brackets\n",
              static_cast<unsigned long long>(runs));
  for (const auto& [name, design] : designs) {
    std::printf("%s\n", name);
    for (const double p : {0.5, 0.7}) {
      const Simulated simulated = simulate(design, p, runs, random);
      std::printf("  %-20s  significant %.5f [%.5f]   mean trials %6.3f [%6.3f]\n",
                  p == 0.5 ? "guessing (p = 0.5)" : "right 70 % (p = 0.7)", simulated.rejected,
                  qm::designPower(design, p), simulated.mean_trials, qm::designMeanTrials(design, p));
    }
  }
  return 0;
}
