/*
 * Parses request text into Json. Text nested too deep or holding too many values is refused before
 * the parser runs, and parser failures come back as plain messages.
 */
#include "record/json_parse.h"

namespace qm {

std::expected<Json, std::string> parseJsonText(std::string_view text) {
  if (nestsDeeperThan(text, kMaxJsonNesting))
    return std::unexpected("nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels");
  if (holdsMoreValuesThan(text, kMaxJsonValues))
    return std::unexpected("more than " + std::to_string(kMaxJsonValues) + " values");
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    std::string message = error.what();
    // Only a message that starts with "[json." and contains "] " loses its tag; any other message
    // is returned whole.
    if (auto end = message.find("] "); message.starts_with("[json.") && end != std::string::npos)
      message.erase(0, end + 2);
    return std::unexpected(std::move(message));
  }
}

}  // namespace qm
