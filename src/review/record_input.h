#pragma once
// A record file read back: through the same one-descriptor open as the
// launch's lanes, so a FIFO, a device or a directory in its place gives an
// error instead of a hang, then parsed and checked for the schema it claims.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json_text.h"

namespace qm {

struct RecordInputError {
  enum class Kind {
    Unreadable,   // cannot be opened or read, or too large
    NotJson,      // empty, cut short or not JSON at all
    NotARecord,   // JSON without a string "schema" member
    OtherSchema,  // a record that claims another schema
  };
  Kind kind;
  std::string message;  // one line, naming the file
};

// The parsed record, when its "schema" is `schema_id`.
std::expected<Json, RecordInputError> readRecordFile(const std::filesystem::path& path,
                                                     std::string_view schema_id);

}  // namespace qm
