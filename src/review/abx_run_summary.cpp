/*
 * Turns one ABX run's JSON into an AbxRunSummary and renders it as plain text or Markdown.
 * readAbxRun pulls the score, labels and formatted figures from the run. readBehaviour adds
 * per-trial listener lines and a median-time summary when trials carry listening data. abxRunText
 * builds the score line shared by abxRunLines and abxRunMarkdown, which then add the figures in a
 * fixed order and the trial lines. Missing or ill-typed members leave fields empty or unset
 * instead of failing.
 */
#include "review/abx_run_summary.h"

#include <algorithm>
#include <cstdio>

#include "review/review_text.h"

namespace qm {
namespace {

bool flag(const Json& run, std::string_view name) {
  const Json* value = memberOf(run, name);
  return value != nullptr && *value == true;
}

std::string fixedTwo(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

std::string percent(double proportion) { return fixedOne(100 * proportion) + " %"; }

std::string seconds(std::uint64_t ms) { return fixedOne(static_cast<double>(ms) / 1000) + " s"; }

// A number formatted by `format`, or "∞" for a null upper end.
template <class Format>
std::string end(const Json& value, Format format) {
  return value.is_number() ? format(value.get<double>()) : std::string("∞");
}

// A fixed design reads as "fixed, 16 trials, α = 0.05". A missing count prints "?", and an unknown
// kind is returned as its bare text.
std::string designText(const Json& design) {
  const std::string kind = textMember(design, "kind");
  const auto alpha = numberOf(memberOf(design, "alpha"));
  const std::string level = alpha ? ", α = " + formatDouble(*alpha) : "";
  if (kind == "fixed") {
    const auto trials = countOf(memberOf(design, "trials"));
    return "fixed, " + (trials ? std::to_string(*trials) : std::string("?")) + " trials" + level;
  }
  if (kind == "sequential") {
    const auto most = countOf(memberOf(design, "max_trials"));
    const auto p1 = numberOf(memberOf(design, "p1"));
    return "sequential (" + textMember(design, "method") + "), at most " +
           (most ? std::to_string(*most) : std::string("?")) + " trials" + level +
           (p1 ? ", p1 = " + formatDouble(*p1) : "");
  }
  return kind;
}

std::string intervalText(const Json* interval, std::string (*format)(double)) {
  // Anything but a two-element array gives no interval text at all.
  if (interval == nullptr || !interval->is_array() || interval->size() != 2) return "";
  return "95 % CI " + end((*interval)[0], format) + " – " + end((*interval)[1], format);
}

std::string powerText(const Json& power) {
  std::string text;
  if (!power.is_array()) return text;
  for (const auto& entry : power) {
    const auto p1 = numberOf(memberOf(entry, "p1"));
    const auto chance = numberOf(memberOf(entry, "power"));
    if (!p1 || !chance) continue;
    // Only the first kept entry says "p1 = ", giving "0.17 at p1 = 0.6, 0.45 at 0.7". Entries
    // lacking either number are skipped without leaving a separator.
    text += (text.empty() ? "" : ", ") + fixedTwo(*chance) + (text.empty() ? " at p1 = " : " at ") + formatDouble(*p1);
  }
  return text;
}

// "A 1.2 s, B 0.9 s, X 3.0 s".
std::string listenedText(const Json& listened) {
  std::string text;
  // Labels come in the fixed order A, B, X, and a label without a count is left out.
  for (const char* label : {"A", "B", "X"})
    if (const auto ms = countOf(memberOf(listened, label))) text += (text.empty() ? "" : ", ") + std::string(label) + " " + seconds(*ms);
  return text;
}

void readBehaviour(const Json& trials, AbxRunSummary& run) {
  std::vector<std::uint64_t> times;
  std::size_t looped = 0, told = 0;
  std::uint64_t switches = 0;
  for (std::size_t i = 0; i < trials.size(); ++i) {
    const Json& trial = trials[i];
    const auto ms = countOf(memberOf(trial, "ms"));
    if (ms) times.push_back(*ms);
    const Json* listened = memberOf(trial, "listened_ms");
    const auto switched = countOf(memberOf(trial, "switches"));
    const Json* loop = memberOf(trial, "loop");
    // Only trials with listening times, a switch count or a loop get a line; the others still feed
    // the median through their ms.
    if (listened == nullptr && !switched && loop == nullptr) continue;
    ++told;
    // The number is the trial's place among all trials, so the lines may skip numbers.
    std::string line = std::to_string(i + 1) + "  " + textMember(trial, "x") + "→" + textMember(trial, "answer");
    if (ms) line += "  " + seconds(*ms);
    if (listened) line += "  " + listenedText(*listened);
    if (switched) {
      switches += *switched;
      line += "  " + std::to_string(*switched) + (*switched == 1 ? " switch" : " switches");
    }
    const auto start = loop ? countOf(memberOf(*loop, "start_ms")) : std::nullopt;
    const auto stop = loop ? countOf(memberOf(*loop, "end_ms")) : std::nullopt;
    if (start && stop) {
      ++looped;
      line += "  loop " + positionText(*start) + " – " + positionText(*stop);
    }
    run.trial_lines.push_back(std::move(line));
  }
  // Trial lines already added stay even when no summary is written.
  if (told == 0 || times.empty()) return;
  std::sort(times.begin(), times.end());
  const std::size_t half = times.size() / 2;
  // With an even count, the two middle times are averaged in integer milliseconds: 1000 and 2001
  // give 1500.
  const std::uint64_t median = times.size() % 2 ? times[half] : (times[half - 1] + times[half]) / 2;
  // The loop count is out of all trials, not only those that got a line.
  run.behaviour = "median " + seconds(median) + " per trial, " + std::to_string(looped) + " of " +
                  std::to_string(trials.size()) + " answered with a loop, " + std::to_string(switches) +
                  (switches == 1 ? " switch" : " switches");
}

}  // namespace

AbxRunSummary readAbxRun(const Json& json, std::size_t number) {
  AbxRunSummary run;
  run.run = number;
  run.correct = countOf(memberOf(json, "correct"));
  run.total = countOf(memberOf(json, "total"));
  run.p_value = numberOf(memberOf(json, "p_value"));
  const Json* design = memberOf(json, "design");
  const auto target = countOf(memberOf(json, "target"));
  // The trials, not the flag, say whether the run fell short of its target.
  const bool short_of_target = flag(json, "stopped_early") || (target && run.total && *run.total < *target);
  if (design) {
    run.design = designText(*design);
    run.decision = textMember(json, "decision");
    run.p = numberOf(memberOf(json, "p"));
    // A designed run is exploratory whenever its decision is anything but the two firm outcomes,
    // including a missing decision.
    run.exploratory = run.decision != "significant" && run.decision != "not significant";
    // A sequential design's target is a ceiling, so it reads "at most 32"; other kinds read "16
    // planned".
    if (target) run.labels.push_back(textMember(*design, "kind") == "sequential"
                                         ? "at most " + std::to_string(*target)
                                         : std::to_string(*target) + " planned");
    if (short_of_target) run.labels.push_back(run.exploratory ? "stopped early" : "stopped on a boundary");
  } else {
    if (target) run.labels.push_back(std::to_string(*target) + " planned");
    if (short_of_target) run.labels.push_back("stopped early");
    // Without a design, falling short or showing each answer is enough to make the run
    // exploratory.
    run.exploratory = short_of_target || flag(json, "feedback");
  }
  // Labels keep this order: target, stopping, feedback, design change, exploratory, discarded, as
  // in "(16 planned, stopped early, exploratory)".
  if (flag(json, "feedback")) run.labels.push_back("each answer shown");
  if (const Json* changes = memberOf(json, "design_changes"); changes && changes->is_array() && !changes->empty())
    run.labels.push_back("design changed");
  if (run.exploratory) run.labels.push_back("exploratory");
  if (flag(json, "discarded")) run.labels.push_back("discarded");

  // The total must be positive before dividing, and the proportion is written only when an
  // interval is recorded. For example, 12 of 16 passes 0.75 to percent.
  if (run.correct && run.total && *run.total > 0 && memberOf(json, "ci95"))
    run.proportion = percent(static_cast<double>(*run.correct) / static_cast<double>(*run.total)) + " correct, " +
                     intervalText(memberOf(json, "ci95"), percent);
  if (const auto d = numberOf(memberOf(json, "d_prime")))
    run.d_prime = fixedTwo(*d) + ", " + intervalText(memberOf(json, "d_prime_ci95"), fixedTwo) + " (" +
                  textMember(json, "d_prime_model") + ")";
  if (const Json* power = memberOf(json, "power")) run.power = powerText(*power);

  if (const Json* trials = memberOf(json, "trials"); trials && trials->is_array()) {
    for (const auto& trial : *trials) {
      if (!run.trials.empty()) run.trials += " ";
      run.trials += textMember(trial, "x") + "→" + textMember(trial, "answer");
    }
    readBehaviour(*trials, run);
  }
  return run;
}

std::string abxRunText(const AbxRunSummary& run) {
  // Any missing part of the score, including p_value even for a designed run, gives empty text.
  if (!run.correct || !run.total || !run.p_value) return "";
  // A designed run reports its decision and its own p. An undesigned run reports p_value. An
  // exploratory run gets no p at all.
  std::string text = std::to_string(*run.correct) + " / " + std::to_string(*run.total) + " correct";
  // An exploratory run's p-value would claim what the run cannot support.
  if (!run.design.empty() && !run.exploratory)
    text += ", " + run.decision + (run.p ? ", p = " + pValueText(*run.p) : "");
  else if (!run.exploratory)
    text += ", p = " + pValueText(*run.p_value);
  // The first label opens the parenthesis and later ones add commas; the next line closes it only
  // when a label exists.
  for (std::size_t i = 0; i < run.labels.size(); ++i) text += (i ? ", " : " (") + run.labels[i];
  if (!run.labels.empty()) text += ")";
  return text;
}

namespace {

// A run without a design says it is significant only after its score.
bool significantAtFive(const AbxRunSummary& run) {
  // Designed runs state their decision instead, so the 5 % mark is only for undesigned,
  // non-exploratory runs.
  return run.design.empty() && run.p_value && *run.p_value < 0.05 && !run.exploratory;
}

// The designed run's figures as (name, text) pairs, in the order shown.
std::vector<std::pair<const char*, std::string>> figures(const AbxRunSummary& run) {
  std::vector<std::pair<const char*, std::string>> out;
  // Empty texts are dropped, so an undesigned run may still show its proportion, d′ or listener
  // figures.
  for (const auto& [name, text] : {std::pair{"design", &run.design}, {"correct", &run.proportion},
                                   {"d′", &run.d_prime}, {"power", &run.power}, {"listener", &run.behaviour}})
    if (!text->empty()) out.emplace_back(name, *text);
  return out;
}

}  // namespace

std::string abxRunLines(const AbxRunSummary& run) {
  const std::string score = abxRunText(run);
  std::string out = "  run " + std::to_string(run.run) + "  " + (score.empty() ? std::string("no score") : score);
  if (significantAtFive(run)) out += " (significant at 5 %)";
  out += "\n";
  // Each figure gets its own line, indented nine spaces with its name padded to 8 so the texts
  // align.
  for (const auto& [name, text] : figures(run)) out += "         " + padded(name, 8) + "  " + oneLine(text) + "\n";
  if (!run.trials.empty()) out += "         X→answer  " + oneLine(run.trials) + "\n";
  for (const auto& line : run.trial_lines) out += "         trial " + oneLine(line) + "\n";
  return out;
}

std::string abxRunMarkdown(const AbxRunSummary& run) {
  const std::string score = abxRunText(run);
  std::string out = "- Run " + std::to_string(run.run) + ": " + (score.empty() ? std::string("no score") : score);
  if (significantAtFive(run)) out += " (significant at 5 %)";
  // Markdown keeps the run on one list item, with figures joined by semicolons and each trial line
  // as a nested item.
  for (const auto& [name, text] : figures(run)) out += "; " + std::string(name) + ": " + markdownText(text);
  if (!run.trials.empty()) out += "; X→answer: " + markdownText(run.trials);
  out += "\n";
  for (const auto& line : run.trial_lines) out += "  - Trial " + markdownText(line) + "\n";
  return out;
}

}  // namespace qm
