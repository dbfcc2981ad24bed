#pragma once
// Stores a record file without ever replacing what is already there, and so
// that the destination name only ever shows the whole record.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "record/record.h"

namespace qm {

// How the finished temporary takes the destination name: a hard link, else
// (where the file system has none) an exclusive rename, else, where neither
// exists, an exclusive create of the destination that the rename then fills.
enum class Placement { Link, RenameNoReplace, ClaimThenRename };

// The unpredictable part of a temporary name; OS randomness by default.
using TemporarySuffix = std::function<std::expected<std::string, std::string>()>;

struct RecordStored {
  // Set when the record is in place but its directory could not be flushed
  // to stable storage: one line for the terminal.
  std::optional<std::string> warning;
};

// Writes `text` plus one line feed to a new temporary file beside
// `destination` (created exclusively, never through a link), flushes it, and
// gives it the destination name without replacing anything. RecordExists when
// anything exists at `destination`, WriteFailed otherwise; a failure leaves
// neither the temporary file nor anything at `destination`. `first` is the
// first placement tried (tests start further down the list).
std::expected<RecordStored, RecordError> writeRecordFile(const std::filesystem::path& destination,
                                                         const std::string& text,
                                                         const TemporarySuffix& suffix = {},
                                                         Placement first = Placement::Link);

// ".{final component}.{pid}.{suffix}.tmp" in the destination's parent ("."
// when none; "record.json" stands in for a missing final component).
std::filesystem::path temporaryPathFor(const std::filesystem::path& destination, const std::string& suffix);

}  // namespace qm
