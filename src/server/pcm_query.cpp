/*
 * Splits the query after the first '?' of a request target into '&'-separated pieces, skips each
 * "token" piece, and fills start and frames from plain decimal values. decimal does the digit
 * parsing and parsePcmQuery applies the piece rules. An unknown name, a repeat, a missing value or
 * a non-digit fails with a message; none of these is ignored.
 */
#include "server/pcm_query.h"

#include <algorithm>
#include <optional>

namespace qm {
namespace {

// 18 digits always fit in 64 bits, so a value is never wrapped.
constexpr std::size_t kMaxDigits = 18;

// Accepts 1 to 18 ASCII digits, leading zeros included ("007" gives 7); a sign, a space or a 19th
// digit gives nothing.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > kMaxDigits) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

std::expected<PcmQuery, std::string> parsePcmQuery(std::string_view target) {
  const auto mark = target.find('?');
  const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  if (query.empty()) return std::unexpected(std::string("start and frames are both required"));
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> frames;
  // Every '&' separates two pieces, so an empty piece (a doubled or trailing
  // '&') is a parameter without a name.
  for (std::size_t from = 0; from <= query.size();) {
    // For "start=0&frames=9" (16 characters), end 7 gives "start=0" and from 8; the next find
    // fails, so end 16 gives "frames=9" and from 17 ends the loop.
    const auto end = std::min(query.find('&', from), query.size());
    const std::string_view piece = query.substr(from, end - from);
    from = end + 1;
    const auto equals = piece.find('=');
    const std::string_view name = piece.substr(0, equals);
    if (name == "token") continue;  // the guard's
    std::optional<std::uint64_t>* slot = name == "start" ? &start : name == "frames" ? &frames : nullptr;
    if (!slot) return std::unexpected(std::string("unknown query parameter: only start and frames are accepted"));
    if (slot->has_value()) return std::unexpected(std::string(name) + " is given more than once");
    auto value = equals == std::string_view::npos ? std::nullopt : decimal(piece.substr(equals + 1));
    if (!value) return std::unexpected(std::string(name) + " must be at most 18 decimal digits");
    *slot = value;
  }
  if (!start || !frames) return std::unexpected(std::string("start and frames are both required"));
  return PcmQuery{*start, *frames};
}

}  // namespace qm
