/*
 * Reads a record file for review. openReviewInput opens it through LaneInput with the record size
 * cap and the pipe deadline, and readBytes copies it whole into a string. readRecordFile parses
 * that string and checks its schema. Every failure becomes a RecordInputError whose kind separates
 * unreadable, empty or malformed, schema-less and other-schema files, with a message that starts
 * from the file's displayPath.
 */
#include "review/record_input.h"

#include <span>

#include "common/text.h"
#include "record/json_parse.h"
#include "review/review_text.h"

namespace qm {
namespace {

RecordInputError failure(RecordInputError::Kind kind, std::string message) {
  return RecordInputError{kind, std::move(message)};
}

std::expected<std::string, std::string> readBytes(const std::filesystem::path& path) {
  auto input = openReviewInput(path);
  if (!input) return std::unexpected(input.error());
  // A size above the cap is refused before allocating; the message divides by 2^20, so the 64 MiB
  // cap reads "64 MiB".
  if (input->size() > kMaxRecordBytes)
    return std::unexpected("larger than " + std::to_string(kMaxRecordBytes >> 20) +
                           " MiB, far more than any comparison record");
  std::string bytes(static_cast<std::size_t>(input->size()), '\0');
  MediaStream stream = input->stream();
  std::size_t filled = 0;
  // Reads repeat until the buffer is full, because one read may return fewer bytes; a zero read
  // ends early, and resize drops the unfilled tail.
  while (filled < bytes.size()) {
    auto got = stream.read(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + filled,
                                     bytes.size() - filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::expected<LaneInput, std::string> openReviewInput(const std::filesystem::path& path) {
  return LaneInput::open(path, PipeLimits{kMaxRecordBytes, kPipeDeadline});
}

std::expected<Json, RecordInputError> readRecordFile(const std::filesystem::path& path,
                                                     std::string_view schema_id) {
  using Kind = RecordInputError::Kind;
  const std::string shown = displayPath(path);
  auto bytes = readBytes(path);
  if (!bytes) return std::unexpected(failure(Kind::Unreadable, "cannot read " + shown + ": " + bytes.error()));
  // A file of only whitespace is reported as empty rather than as a parse error.
  if (bytes->find_first_not_of(" \t\r\n") == std::string::npos)
    return std::unexpected(failure(Kind::NotJson, shown + " is empty, not a comparison record"));
  auto parsed = parseJsonText(*bytes);
  if (!parsed)
    return std::unexpected(failure(Kind::NotJson, shown + " is not JSON: " + parsed.error()));
  const Json* schema = memberOf(*parsed, "schema");
  if (schema == nullptr || !schema->is_string())
    return std::unexpected(
        failure(Kind::NotARecord, shown + " is not a comparison record: it names no \"schema\""));
  // Only a string schema reaches this point, so it is compared as text with the id this program
  // reads.
  if (*schema != schema_id)
    return std::unexpected(failure(
        Kind::OtherSchema, shown + " is a record of another schema, " +
                               quoteText(schema->get<std::string>()) + "; this program reads " +
                               quoteText(schema_id)));
  return std::move(*parsed);
}

}  // namespace qm
