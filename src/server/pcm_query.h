#pragma once
// The query of a page request: "start" and "frames", each exactly once, as
// plain decimal digits, beside the guard's "token".
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qm {

struct PcmQuery {
  std::uint64_t start = 0;
  std::uint64_t frames = 0;
};

// Reads the query of `target` (everything after the first '?'). Failure: the
// message a 400 answer carries.
std::expected<PcmQuery, std::string> parsePcmQuery(std::string_view target);

}  // namespace qm
