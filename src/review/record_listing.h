#pragma once
// The records of a directory, one line each, newest first.
#include <filesystem>
#include <string_view>

#include "review/review.h"

namespace qm {

// Lists the records in `dir` and in its "evaluations" directory (where a
// project keeps them). Files that are not JSON, or records of another schema,
// are named on standard error and left out; other JSON files are left out
// silently. Status 1, with one error line, when no record is found.
ReviewOutput listRecords(const std::filesystem::path& dir, std::string_view schema_id, Colour colour);

}  // namespace qm
