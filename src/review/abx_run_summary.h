#pragma once
// One ABX run in words, for `show` and the directory listing: its score, and
// for a run with a design its decision, interval, d′, power and what the
// listener did. Reading is lenient, as for the rest of a record.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "review/review.h"

namespace qm {

struct AbxRunSummary {
  std::size_t run = 0;
  std::optional<std::uint64_t> correct, total;
  std::optional<double> p_value;
  std::string trials;  // "A→A B→A …": what X was, then the answer
  // "exploratory" for a run that supports no significance claim (stopped
  // outside its design, each answer shown, design changed); "discarded" when
  // the listener said so.
  std::vector<std::string> labels;
  bool exploratory = false;
  // A run with a design: empty or nullopt without.
  std::string design;    // "sequential (truncated-sprt), at most 32 trials, α = 0.05, p1 = 0.7"
  std::string decision;  // "significant", "not significant", "exploratory"
  std::optional<double> p;
  std::string proportion;  // "75.0 % correct, 95 % CI 47.6 % – 92.7 %"
  std::string d_prime;     // "1.79, 95 % CI 0.00 – 3.10 (abx-independent-observation)"
  std::string power;       // "0.17 at p1 = 0.6, 0.45 at 0.7, 0.80 at 0.8"
  // What the listener did, when the trials say: a summary and one line per trial.
  std::string behaviour;  // "median 4.2 s per trial, 3 of 9 answered with a loop, 21 switches"
  std::vector<std::string> trial_lines;
};

// `number` is the run's 1-based place in the record.
AbxRunSummary readAbxRun(const Json& run, std::size_t number);

// "12 / 16 correct, p = 0.03841", "9 / 9 correct, significant, p = 0.001953
// (…)", or empty without a score.
std::string abxRunText(const AbxRunSummary& run);

// The run's lines under `show`'s ABX heading, and its Markdown list item.
std::string abxRunLines(const AbxRunSummary& run);
std::string abxRunMarkdown(const AbxRunSummary& run);

}  // namespace qm
