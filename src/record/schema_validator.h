#pragma once
// The comparison schema compiled once for validating records. valijson 1.0
// implements draft 7, which covers every keyword the draft 2020-12 schema
// uses; the dialect is checked here and the schema compiled as draft 7. The
// RFC 3339 formats are checked by schema_formats, wherever the schema
// declares them, at well under a microsecond a value.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"

namespace valijson {
class Schema;
}

namespace qm {

class RecordValidator {
 public:
  // Parses and compiles a schema text. On failure returns the launch message:
  // the parser's or validator's text, or "the embedded comparison schema has no $id".
  static std::expected<std::shared_ptr<const RecordValidator>, std::string> compile(
      std::string_view schema_text);

  ~RecordValidator();
  RecordValidator(const RecordValidator&) = delete;
  RecordValidator& operator=(const RecordValidator&) = delete;

  // The schema's "$id".
  const std::string& id() const { return id_; }

  // nullopt when `record` conforms; otherwise the first five validator
  // messages, each prefixed with the JSON pointer of the offending value,
  // joined with "; ".
  std::optional<std::string> errors(const Json& record) const;

 private:
  RecordValidator(std::string id, std::unique_ptr<valijson::Schema> schema);
  std::string id_;
  std::unique_ptr<valijson::Schema> schema_;
};

}  // namespace qm
