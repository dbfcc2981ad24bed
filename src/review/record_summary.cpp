/*
 * Turns a parsed record into a RecordSummary and renders it. summarizeRecord fills the summary
 * through a fixed series of readers: candidates, loudness, verdict, notes and extensions. Each
 * reader leaves a field empty or unset when its member is absent or of another type. summaryText
 * renders the summary for a terminal, painting headings and passing record text through oneLine or
 * indented. summaryMarkdown renders the same sections as Markdown through markdownText.
 * Candidates, loudness and verdict always appear, while region, observations, ABX and alignment
 * appear only when they have content.
 */
#include "review/record_summary.h"

#include <cmath>
#include <cstdio>

#include "common/text.h"
#include "review/record_check.h"
#include "review/review_text.h"

namespace qm {
namespace {

using Summary = RecordSummary;

// nullptr marks an unknown mode, so summarizeRecord can show the mode text as recorded.
const char* modeText(const std::string& mode) {
  if (mode == "ab") return "open";
  if (mode == "ab-blind-randomized") return "blind, labels drawn at random";
  if (mode == "ab-blind") return "blind";
  return nullptr;
}

// "09:36:02" from "2026-12-14T09:36:02.120Z"; other text as it is.
std::string timeOfDay(const std::string& at) {
  // Needs at least 19 characters with 'T' at index 10, and takes the eight characters after it as
  // HH:MM:SS.
  if (at.size() >= 19 && at[10] == 'T') return at.substr(11, 8);
  return at;
}

// As the workbench words it: "B is 1,024 samples (23.2 ms) later than A, polarity inverted".
std::string pairText(const Json& pair) {
  const std::string lane = textMember(pair, "lane");
  const std::string reference = textMember(pair, "reference");
  // A string unclear takes precedence over any lag the pair also gives.
  if (const Json* unclear = memberOf(pair, "unclear"); unclear && unclear->is_string())
    return lane + " against " + reference + ": no clear alignment (" + unclear->get<std::string>() + ")";
  const Json* lag = memberOf(pair, "lag_samples");
  // A lag that is absent or not an integer, such as 12.5, gives "no estimate".
  if (lag == nullptr || !lag->is_number_integer()) return lane + " against " + reference + ": no estimate";
  const std::int64_t samples = lag->get<std::int64_t>();
  // The magnitude is taken in unsigned arithmetic, so even the most negative int64 negates without
  // overflow: -1024 gives 1024, and the text then says "earlier".
  const std::uint64_t count = samples < 0 ? 0 - static_cast<std::uint64_t>(samples) : static_cast<std::uint64_t>(samples);
  std::string text;
  if (samples == 0) {
    text = lane + " is in time with " + reference;
  } else {
    text = lane + " is " + groupDigits(count) + (count == 1 ? " sample" : " samples");
    // The sign is carried by "later" or "earlier", so milliseconds are shown as a magnitude, and
    // are omitted when lag_ms is not a number.
    if (auto ms = numberOf(memberOf(pair, "lag_ms"))) text += " (" + fixedOne(std::fabs(*ms)) + " ms)";
    text += std::string(samples > 0 ? " later" : " earlier") + " than " + reference;
  }
  const Json* polarity = memberOf(pair, "polarity");
  // Only a polarity equal to -1 is mentioned; 1, absent or any other value adds nothing.
  if (polarity && *polarity == -1) text += ", polarity inverted";
  return text;
}

// A missing or non-array candidates member leaves the list empty; each shown name is derived from
// the recorded path.
void readCandidates(const Json& record, Summary& summary) {
  const Json* candidates = memberOf(record, "candidates");
  if (candidates == nullptr || !candidates->is_array()) return;
  for (const auto& candidate : *candidates) {
    Summary::Candidate one;
    one.label = textMember(candidate, "label");
    one.path = textMember(candidate, "path");
    one.name = fileName(one.path);
    one.sha256 = textMember(candidate, "sha256");
    one.asset = textMember(candidate, "asset");
    one.project = textMember(candidate, "project");
    one.size = countOf(memberOf(candidate, "size"));
    summary.candidates.push_back(std::move(one));
  }
}

void readLoudness(const Json& record, Summary& summary) {
  const Json* playback = memberOf(record, "playback");
  const Json* match = playback ? memberOf(*playback, "loudness_match") : nullptr;
  if (match == nullptr) return;
  const Json* enabled = memberOf(*match, "enabled");
  // Loudness match counts as on only when enabled is the boolean true.
  summary.loudness_match = enabled && *enabled == true;
  summary.loudness_method = textMember(*match, "method");
  const Json* lanes = memberOf(*match, "candidates");
  // Lanes follow the object's iteration order; a missing gain reads as 0, while a missing LUFS
  // stays empty and prints as "no reading".
  if (lanes == nullptr || !lanes->is_object()) return;
  for (const auto& [label, lane] : lanes->items()) {
    Summary::Loudness one{label, numberOf(memberOf(lane, "measured_lufs")), numberOf(memberOf(lane, "gain_db")).value_or(0)};
    summary.loudness.push_back(std::move(one));
  }
}

void readVerdict(const Json& record, Summary& summary) {
  const Json* result = memberOf(record, "result");
  if (result == nullptr) return;
  // Preference is taken only from a string, and confidence only from an integer, so other types
  // leave them unset.
  if (const Json* preference = memberOf(*result, "preference"); preference && preference->is_string())
    summary.preference = preference->get<std::string>();
  if (const Json* confidence = memberOf(*result, "confidence"); confidence && confidence->is_number_integer())
    summary.confidence = confidence->get<std::int64_t>();
  summary.criterion = textMember(*result, "criterion");
  summary.summary = textMember(*result, "summary");
}

void readNotes(const Json& record, Summary& summary) {
  // Only the first loop is summarized; its region is set only when both ends are counts, while its
  // label is read either way.
  if (const Json* loops = memberOf(record, "loops"); loops && loops->is_array() && !loops->empty()) {
    auto start = countOf(memberOf((*loops)[0], "start_ms"));
    auto end = countOf(memberOf((*loops)[0], "end_ms"));
    if (start && end) summary.region = std::pair(*start, *end);
    summary.region_label = textMember((*loops)[0], "label");
  }
  const Json* observations = memberOf(record, "observations");
  if (observations == nullptr || !observations->is_array()) return;
  for (const auto& observation : *observations) {
    summary.observations.push_back({timeOfDay(textMember(observation, "at")),
                                    countOf(memberOf(observation, "position_ms")),
                                    textMember(observation, "candidate"), textMember(observation, "text")});
  }
}

void readExtensions(const Json& record, Summary& summary) {
  // Runs come from abxRuns and are numbered from 1, the same way checkRecord numbers them.
  const auto runs = abxRuns(record);
  for (std::size_t i = 0; i < runs.size(); ++i) summary.abx.push_back(readAbxRun(*runs[i], i + 1));
  const Json* ext = memberOf(record, "ext");
  const Json* alignment = ext ? memberOf(*ext, "quellmark.alignment") : nullptr;
  if (alignment == nullptr) return;
  if (const Json* pairs = memberOf(*alignment, "pairs"); pairs && pairs->is_array())
    for (const auto& pair : *pairs) summary.alignment.push_back(pairText(pair));
  // Both flags are set only from booleans, so an absent flag stays unset, which differs from
  // false.
  if (const Json* used = memberOf(*alignment, "compensated"); used && used->is_boolean())
    summary.compensated = used->get<bool>();
  if (const Json* heard = memberOf(*alignment, "difference_heard"); heard && heard->is_boolean())
    summary.difference_heard = heard->get<bool>();
}

std::string lufsText(const std::optional<double>& lufs) {
  return lufs ? fixedOne(*lufs) + " LUFS" : std::string("no reading");
}

// As the workbench shows gains: "-1.3 dB", and "0.0 dB" for anything that rounds to it.
std::string gainText(double db) { return (std::fabs(db) < 0.05 ? std::string("0.0") : fixedOne(db)) + " dB"; }

std::string confidenceText(std::int64_t confidence) {
  return stars(confidence) + " (" + std::to_string(confidence) + " of 5)";
}

std::string alignmentUse(const Summary& summary) {
  std::vector<std::string> parts;
  // Each flag is mentioned only when set, and its value chooses the wording.
  if (summary.compensated) parts.push_back(*summary.compensated ? "compensation used" : "compensation not used");
  if (summary.difference_heard) parts.push_back(*summary.difference_heard ? "Δ heard" : "Δ not heard");
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// Record text over several terminal lines, each continuation indented to `indent`.
std::string indented(std::string_view text, std::size_t indent) {
  std::string out;
  // Text is made terminal-safe first; each newline then continues at `indent` spaces, and each tab
  // becomes one space.
  for (char c : terminalText(text)) {
    if (c == '\n') out += "\n" + std::string(indent, ' ');
    else out.push_back(c == '\t' ? ' ' : c);
  }
  return out;
}

// Callers call this only when region is set.
std::string regionText(const Summary& summary) {
  return positionText(summary.region->first) + " – " + positionText(summary.region->second);
}

}  // namespace

RecordSummary summarizeRecord(const Json& record) {
  Summary summary;
  summary.id = textMember(record, "id");
  const std::string mode = textMember(record, "mode");
  const char* known = modeText(mode);
  summary.mode = known ? known : mode;
  // Any known blind mode shortens to "blind", and an unknown mode shows as recorded.
  summary.short_mode = mode == "ab" ? "open" : known ? "blind" : mode;
  summary.created_at = textMember(record, "created_at");
  summary.completed_at = textMember(record, "completed_at");
  summary.context = textMember(record, "context");
  readCandidates(record, summary);
  readLoudness(record, summary);
  readVerdict(record, summary);
  readNotes(record, summary);
  readExtensions(record, summary);
  return summary;
}

std::string verdictText(const RecordSummary& summary) {
  if (!summary.preference) return "no preference";
  std::string text = *summary.preference + " preferred";
  if (summary.confidence) text += " " + stars(*summary.confidence);
  return text;
}

std::string summaryText(const RecordSummary& s, Colour colour) {
  const auto heading = [&](std::string_view text) { return paint(text, Tone::Strong, colour) + "\n"; };
  std::string out = paint("Comparison " + oneLine(s.id), Tone::Strong, colour) + "  (" + oneLine(s.mode) + ")\n";
  out += "  started    " + oneLine(s.created_at) + "\n";
  out += "  concluded  " + oneLine(s.completed_at) + "\n";
  // 13 is the width of "  context    ", so continuation lines align under the first.
  if (!s.context.empty()) out += "  context    " + indented(s.context, 13) + "\n";

  out += "\n" + heading("Candidates");
  for (const auto& c : s.candidates) {
    // Two leading spaces, the label and two separating spaces put the path and digest under the
    // file name; an unlabelled candidate is indented by 2.
    const std::string pad(c.label.empty() ? 2 : displayWidth(oneLine(c.label)) + 4, ' ');
    out += "  " + paint(oneLine(c.label), Tone::Strong, colour) + "  " + oneLine(c.name);
    if (c.size) out += "  " + sizeText(*c.size);
    out += "\n" + pad + oneLine(c.path) + "\n";
    out += pad + "sha256 " + oneLine(c.sha256) + "\n";
    if (!c.asset.empty() || !c.project.empty())
      out += pad + "asset " + oneLine(c.asset) + " of project " + oneLine(c.project) + "\n";
  }

  out += "\n" + paint("Loudness match", Tone::Strong, colour) + "  ";
  if (!s.loudness_match) {
    out += "off\n";
  } else {
    out += "on (" + oneLine(s.loudness_method) + ")\n";
    std::size_t width = 0;
    // The labels are padded to the widest label and the LUFS text to 10, so the gains line up.
    for (const auto& lane : s.loudness) width = std::max(width, displayWidth(oneLine(lane.label)));
    for (const auto& lane : s.loudness)
      out += "  " + padded(oneLine(lane.label), width) + "  " + padded(lufsText(lane.lufs), 10) + "  gain " +
             gainText(lane.gain_db) + "\n";
  }

  out += "\n" + paint("Verdict", Tone::Strong, colour) + "  ";
  out += s.preference ? oneLine(*s.preference) + " preferred" : std::string("no preference");
  if (s.confidence) out += "  " + confidenceText(*s.confidence);
  out += "\n";
  if (!s.criterion.empty()) out += "  criterion  " + indented(s.criterion, 13) + "\n";
  if (!s.summary.empty()) out += "  summary    " + indented(s.summary, 13) + "\n";

  if (s.region) {
    out += "\n" + paint("Region", Tone::Strong, colour) + "  " + regionText(s);
    if (!s.region_label.empty()) out += "  " + oneLine(s.region_label);
    out += "\n";
  }

  if (!s.observations.empty()) {
    out += "\n" + heading("Observations");
    // Widths are the widest position and lane over all observations, so the notes start in one
    // column.
    std::size_t position_width = 1, lane_width = 1;
    for (const auto& o : s.observations) {
      if (o.position_ms) position_width = std::max(position_width, positionText(*o.position_ms).size());
      lane_width = std::max(lane_width, displayWidth(oneLine(o.lane)));
    }
    for (const auto& o : s.observations) {
      const std::string position = o.position_ms ? positionText(*o.position_ms) : "—";
      const std::string lane = o.lane.empty() ? "—" : oneLine(o.lane);
      const std::string lead = "  " + oneLine(o.at) + "  " + padded(position, position_width) + "  " +
                               padded(lane, lane_width) + "  ";
      // A multi-line note continues at the display width of its lead.
      out += lead + indented(o.text, displayWidth(lead)) + "\n";
    }
  }

  if (!s.abx.empty()) {
    out += "\n" + heading("ABX");
    for (const auto& run : s.abx) out += abxRunLines(run);
  }

  // The section appears when there are pairs or either flag is set, even without pairs.
  if (!s.alignment.empty() || s.compensated || s.difference_heard) {
    out += "\n" + heading("Alignment");
    for (const auto& pair : s.alignment) out += "  " + oneLine(pair) + "\n";
    if (const std::string use = alignmentUse(s); !use.empty()) out += "  " + use + "\n";
  }
  return out;
}

std::string summaryMarkdown(const RecordSummary& s) {
  std::string out = "## Comparison " + markdownText(s.id) + " (" + markdownText(s.mode) + ")\n\n";
  out += "- Started: " + markdownText(s.created_at) + "\n";
  out += "- Concluded: " + markdownText(s.completed_at) + "\n";
  if (!s.context.empty()) out += "- Context: " + markdownText(s.context) + "\n";

  bool project = false;
  // The Asset and Project columns are added for the whole table as soon as any candidate has
  // either.
  for (const auto& c : s.candidates) project = project || !c.asset.empty() || !c.project.empty();
  out += "\n### Candidates\n\n";
  out += project ? "| Label | File | Size | SHA-256 | Asset | Project |\n|---|---|---|---|---|---|\n"
                 : "| Label | File | Size | SHA-256 |\n|---|---|---|---|\n";
  for (const auto& c : s.candidates) {
    // The table shows the full recorded path rather than the name, and the digest in backticks.
    out += "| " + markdownText(c.label) + " | " + markdownText(c.path) + " | " +
           (c.size ? sizeText(*c.size) : std::string()) + " | `" + markdownText(c.sha256) + "` |";
    if (project) out += " " + markdownText(c.asset) + " | " + markdownText(c.project) + " |";
    out += "\n";
  }

  out += "\n### Loudness match\n\n";
  if (!s.loudness_match) {
    out += "Off.\n";
  } else {
    out += "On (" + markdownText(s.loudness_method) + ").\n\n| Lane | Loudness | Gain |\n|---|---|---|\n";
    for (const auto& lane : s.loudness)
      out += "| " + markdownText(lane.label) + " | " + lufsText(lane.lufs) + " | " + gainText(lane.gain_db) + " |\n";
  }

  out += "\n### Verdict\n\n";
  out += s.preference ? "**" + markdownText(*s.preference) + " preferred**" : std::string("**No preference**");
  if (s.confidence) out += ", " + confidenceText(*s.confidence);
  out += "\n";
  // The blank line before the list is added only when there is a criterion or summary to list.
  if (!s.criterion.empty() || !s.summary.empty()) out += "\n";
  if (!s.criterion.empty()) out += "- Criterion: " + markdownText(s.criterion) + "\n";
  if (!s.summary.empty()) out += "- Summary: " + markdownText(s.summary) + "\n";

  if (s.region) {
    out += "\n### Region\n\n" + regionText(s);
    if (!s.region_label.empty()) out += " (" + markdownText(s.region_label) + ")";
    out += "\n";
  }

  if (!s.observations.empty()) {
    out += "\n### Observations\n\n| Time | Position | Lane | Note |\n|---|---|---|---|\n";
    // A missing position or lane shows "—", as in the terminal view.
    for (const auto& o : s.observations)
      out += "| " + markdownText(o.at) + " | " + (o.position_ms ? positionText(*o.position_ms) : "—") + " | " +
             (o.lane.empty() ? "—" : markdownText(o.lane)) + " | " + markdownText(o.text) + " |\n";
  }

  if (!s.abx.empty()) {
    out += "\n### ABX\n\n";
    for (const auto& run : s.abx) out += abxRunMarkdown(run);
  }

  if (!s.alignment.empty() || s.compensated || s.difference_heard) {
    out += "\n### Alignment\n\n";
    for (const auto& pair : s.alignment) out += "- " + markdownText(pair) + "\n";
    if (const std::string use = alignmentUse(s); !use.empty()) out += "- " + markdownText(use) + "\n";
  }
  return out;
}

}  // namespace qm
