#pragma once
// One record in words: what `show` prints for it, as terminal text or as
// Markdown, and the pieces the directory listing reuses. Reading is lenient:
// a member that is missing or of the wrong type is left out, never trusted.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "review/abx_run_summary.h"
#include "review/review.h"

namespace qm {

struct RecordSummary {
  struct Candidate {
    std::string label, name, path, sha256, asset, project;
    std::optional<std::uint64_t> size;
  };
  struct Loudness {
    std::string label;
    std::optional<double> lufs;  // nullopt: no reading
    double gain_db = 0;
  };
  struct Observation {
    std::string at;  // the time of day it was pinned, "09:36:02"
    std::optional<std::uint64_t> position_ms;
    std::string lane;  // empty: the comparison generally
    std::string text;
  };
  using AbxRun = AbxRunSummary;

  std::string id, mode, short_mode, created_at, completed_at, context;
  std::vector<Candidate> candidates;
  bool loudness_match = false;
  std::string loudness_method;
  std::vector<Loudness> loudness;
  std::optional<std::string> preference;  // nullopt: no preference
  std::optional<std::int64_t> confidence;
  std::string criterion, summary;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> region;
  std::string region_label;
  std::vector<Observation> observations;
  std::vector<AbxRun> abx;
  std::vector<std::string> alignment;  // one sentence per pair
  std::optional<bool> compensated, difference_heard;
};

RecordSummary summarizeRecord(const Json& record);

// "B preferred ★★★★☆" or "no preference".
std::string verdictText(const RecordSummary& summary);

std::string summaryText(const RecordSummary& summary, Colour colour);
std::string summaryMarkdown(const RecordSummary& summary);

}  // namespace qm
