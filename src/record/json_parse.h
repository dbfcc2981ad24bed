#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "common/json_text.h"

namespace qm {

// Parses JSON text; on failure returns the parser's description of the error
// without nlohmann's "[json.exception.parse_error.101] " tag.
std::expected<Json, std::string> parseJsonText(std::string_view text);

}  // namespace qm
