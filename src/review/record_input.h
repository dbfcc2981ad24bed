#pragma once
// A record file read back: through the same one-descriptor open as the
// launch's lanes, so a FIFO, a device or a directory in its place gives an
// error instead of a hang, then parsed and checked for the schema it claims.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "audio/lane_input.h"
#include "common/json_text.h"

namespace qm {

// The server refuses record bodies over 16 MiB; written out with two-space
// indentation such a body grows a few times at most. Anything larger is not
// one of ours, and reading it whole could exhaust memory.
inline constexpr std::uint64_t kMaxRecordBytes = 64ull * 1024 * 1024;

// A pipe that has not ended by then is not a record being handed over (a
// record is written in one go) but a writer that holds its end open.
inline constexpr std::chrono::seconds kPipeDeadline{10};

// Opens a file given to `verify` or `show`, a record or a FILE to hash, as
// the launch opens its lanes, except that a pipe or FIFO is read for at most
// kPipeDeadline and to at most kMaxRecordBytes + 1 bytes: size() above
// kMaxRecordBytes means there was more.
std::expected<LaneInput, std::string> openReviewInput(const std::filesystem::path& path);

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
