#pragma once
// Stores a record file without ever replacing what is already there.
#include <expected>
#include <filesystem>
#include <string>

#include "record/record.h"

namespace qm {

// Claims `destination` with an exclusive create, writes `text` plus one line
// feed under a temporary name beside it, flushes, and renames it into place.
// Fails with RecordExists when anything exists at `destination` and with
// WriteFailed otherwise; a failure leaves neither the temporary file nor a
// claimed destination behind.
std::expected<void, RecordError> writeRecordFile(const std::filesystem::path& destination,
                                                 const std::string& text);

// ".{final component}.{pid}.tmp" in the destination's parent ("." when none).
std::filesystem::path temporaryPathFor(const std::filesystem::path& destination);

}  // namespace qm
