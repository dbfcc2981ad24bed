/*
 * Lists a directory's records, one line each. listRecords gathers the .json regular files of the
 * directory and, when it exists, of its evaluations subdirectory. Each file is read as a record,
 * summarized with summarizeRecord and turned by rowFor into a Row of six text columns. Rows are
 * sorted newest first, and column widths are measured over all rows. Each row becomes one line
 * with its cells two spaces apart.
 */
#include "review/record_listing.h"

#include <algorithm>
#include <array>
#include <expected>
#include <system_error>

#include "common/text.h"
#include "review/record_input.h"
#include "review/record_summary.h"
#include "review/review_text.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// completed_at and id stay raw for sorting, while columns hold the text shown.
struct Row {
  std::string completed_at;  // sorts newest first
  std::string id;
  std::array<std::string, 6> columns;  // date, mode, files, verdict, ABX, record file
};

// "2026-12-14 09:35" from "2026-12-14T09:35:07Z"; other text as it is.
std::string dateText(const std::string& at) {
  // Needs at least 16 characters with 'T' at index 10; an empty time shows "?", and anything else
  // passes through unchanged.
  if (at.size() >= 16 && at[10] == 'T') return at.substr(0, 10) + " " + at.substr(11, 5);
  return at.empty() ? "?" : at;
}

Row rowFor(const RecordSummary& s, const std::string& shown_file) {
  Row row{s.completed_at, s.id, {}};
  row.columns[0] = oneLine(dateText(s.completed_at));
  row.columns[1] = oneLine(s.short_mode);
  std::string files;
  // Candidate names are joined in record order: "a.wav vs b.wav", with "?" for a candidate without
  // a name.
  for (std::size_t i = 0; i < s.candidates.size(); ++i)
    files += (i > 0 ? " vs " : "") + oneLine(s.candidates[i].name.empty() ? "?" : s.candidates[i].name);
  row.columns[2] = files;
  row.columns[3] = oneLine(verdictText(s));
  std::string abx;
  for (const auto& run : s.abx) {
    const std::string score = abxRunText(run);
    // Runs whose text is empty are left out; the first shown gets the "ABX " prefix and each later
    // one "; ".
    if (!score.empty()) abx += (abx.empty() ? "ABX " : "; ") + score;
  }
  row.columns[4] = abx;
  row.columns[5] = oneLine(shown_file);
  return row;
}

// The regular files ending in ".json" directly inside `dir`, by name; the
// OS error when the directory cannot be listed.
std::expected<std::vector<fs::path>, std::string> jsonFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code error;
  // The error-code overloads never throw; the loop stops at the first error, and any files
  // gathered before it are dropped by the return below.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    // Only regular files: a FIFO named *.json would otherwise be waited on.
    if (it->path().extension() == ".json" && it->is_regular_file(kind_error)) files.push_back(it->path());
  }
  if (error) return std::unexpected(osErrorText(error));
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

ReviewOutput listRecords(const fs::path& dir, std::string_view schema_id, Colour colour) {
  ReviewOutput output;
  std::vector<Row> rows;
  std::error_code error;
  std::vector<std::pair<fs::path, std::string>> places = {{dir, ""}};
  // evaluations is searched only when it is a directory, and its files are shown with the
  // "evaluations/" prefix.
  if (fs::is_directory(dir / "evaluations", error)) places.emplace_back(dir / "evaluations", "evaluations/");
  for (const auto& [place, prefix] : places) {
    auto files = jsonFiles(place);
    // A place that cannot be listed is reported and contributes no files; the other place is still
    // read.
    if (!files) output.errors.push_back("cannot read " + displayPath(place) + ": " + files.error());
    for (const auto& file : files.value_or(std::vector<fs::path>{})) {
      auto record = readRecordFile(file, schema_id);
      if (!record) {
        // JSON without a schema is skipped silently; every other failure is reported and the file
        // left out.
        if (record.error().kind != RecordInputError::Kind::NotARecord)
          output.errors.push_back(record.error().message + " (skipped)");
        continue;
      }
      rows.push_back(rowFor(summarizeRecord(*record), prefix + displayPath(file.filename())));
    }
  }
  // Status 1 only when no row was made at all; errors from skipped files alone leave status 0.
  if (rows.empty()) {
    output.status = 1;
    output.errors.push_back("no comparison records in " + displayPath(dir));
    return output;
  }
  // Timestamps in the format dateText expects compare as text in time order, and descending puts
  // the newest first; stable_sort keeps file-name order for full ties.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(a.completed_at, a.id) > std::tie(b.completed_at, b.id);
  });
  std::array<std::size_t, 6> widths{};
  for (const auto& row : rows)
    for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(widths[i], displayWidth(row.columns[i]));
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.columns.size(); ++i) {
      // A column that is empty in every row, such as ABX when no record has a run, is dropped
      // along with its separator.
      if (widths[i] == 0) continue;
      const bool last = i + 1 == row.columns.size();
      // The last column is not padded, so lines carry no trailing spaces.
      std::string cell = last ? row.columns[i] : padded(row.columns[i], widths[i]);
      if (i == 0) cell = paint(cell, Tone::Strong, colour);
      line += (line.empty() ? "" : "  ") + cell;
    }
    output.out += line + "\n";
  }
  return output;
}

}  // namespace qm
