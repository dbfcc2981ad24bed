#pragma once
// What a record says about itself, checked without its files: the schema the
// program carries, the rules the program adds when it concludes a record, and
// every ABX run's score, p-value, decision and effect size recomputed from
// its design and trials.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "record/abx_trials.h"

namespace qm {

class RecordValidator;

struct AbxRunCheck {
  std::size_t run = 0;  // 1-based, in record order
  // "correct", "total" and "p_value" as the record stores them (null when absent).
  Json recorded_correct;
  Json recorded_total;
  Json recorded_p_value;
  // From the trials; nullopt when they are missing or too many to count.
  std::optional<AbxSummary> recomputed;
  // Every other member the server computes (its design's decision, p-value,
  // intervals, d′, power and boundaries; in records without designs, whether
  // it stopped short of its target) whose recorded value is not the one the
  // design and trials give, in the order of kRunFigureNames.
  struct Difference {
    std::string member;
    Json recorded;    // null when absent
    Json recomputed;  // null when the design cannot be read
  };
  std::vector<Difference> differences;
  bool score_agrees = false;  // "correct", "total" and "p_value"
  bool agrees = false;        // those and every other member
};

struct RecordChecks {
  std::optional<std::string> invalid;  // the schema's or the rules' messages
  std::vector<AbxRunCheck> abx;
};

// The ABX runs a record holds, in order: each entry of
// `ext["quellmark.abx"]["runs"]`, or `ext["quellmark.abx"]` itself in
// records written before runs were listed.
// Members a run has beyond its trials and counts are left alone.
std::vector<const Json*> abxRuns(const Json& record);

RecordChecks checkRecord(const Json& record, const RecordValidator& validator);

}  // namespace qm
