#include "record/schema_validator.h"

// Without this valijson prints and aborts on a schema it cannot compile; with
// it, the fault is an exception that compile() turns into the launch message.
// <stdexcept> comes first because valijson includes it inside its namespace.
#define VALIJSON_USE_EXCEPTIONS 1
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <span>
#include <stdexcept>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/constraint_builder.hpp>
#include <valijson/constraints/concrete_constraints.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>
#include <vector>

#include "record/json_parse.h"
#include "record/schema_formats.h"

namespace qm {
namespace {

constexpr std::string_view kDialect = "https://json-schema.org/draft/2020-12/schema";
constexpr std::size_t kMaxMessages = 5;

// valijson checks "format" with a regular expression it compiles for every
// value, about half a millisecond each: a record of 50,000 observations took
// over 20 s. The formats the program checks itself are renamed to this
// keyword in the copy valijson compiles, and a constraint of ours reads it.
constexpr const char* kOwnFormat = "x-quellmark-format";

// Keywords whose value is a schema or an array of schemas, and keywords whose
// value maps names to schemas: where a "format" can be a keyword rather than
// data (a "const", an "enum" or a property's name).
constexpr std::string_view kSubschemaKeywords[] = {
    "additionalItems", "additionalProperties", "allOf", "anyOf", "contains", "else", "if", "items", "not",
    "oneOf", "prefixItems", "propertyNames", "then", "unevaluatedItems", "unevaluatedProperties"};
constexpr std::string_view kSubschemaMapKeywords[] = {"$defs", "definitions", "dependencies", "dependentSchemas",
                                                      "patternProperties", "properties"};

bool isOneOf(std::string_view key, std::span<const std::string_view> keywords) {
  return std::find(keywords.begin(), keywords.end(), key) != keywords.end();
}

// Renames every "format" that the program checks itself, in every subschema
// of `schema`, to kOwnFormat.
std::expected<void, std::string> useOwnFormatChecks(Json& schema) {
  if (!schema.is_object()) return {};
  if (schema.contains(kOwnFormat))
    return std::unexpected("the embedded comparison schema uses the keyword " + std::string(kOwnFormat) +
                           ", which this program keeps for itself");
  if (auto format = schema.find("format");
      format != schema.end() && format->is_string() && textFormatNamed(format->get_ref<const std::string&>())) {
    Json name = std::move(*format);
    schema.erase(format);
    schema[kOwnFormat] = std::move(name);
  }
  for (auto it = schema.begin(); it != schema.end(); ++it) {
    std::vector<Json*> subschemas;
    if (isOneOf(it.key(), kSubschemaKeywords)) {
      if (it->is_array())
        for (auto& element : *it) subschemas.push_back(&element);
      else
        subschemas.push_back(&*it);
    } else if (isOneOf(it.key(), kSubschemaMapKeywords) && it->is_object()) {
      for (auto& member : *it) subschemas.push_back(&member);
    }
    for (Json* subschema : subschemas)
      if (auto renamed = useOwnFormatChecks(*subschema); !renamed) return renamed;
  }
  return {};
}

// A string value's format, judged by schema_formats; other types pass, as a
// format applies to strings only. The messages are valijson's own.
class FormatCheck final : public valijson::constraints::PolyConstraint {
 public:
  explicit FormatCheck(TextFormat format) : format_(format) {}

  bool validate(const valijson::adapters::Adapter& target, const std::vector<std::string>& context,
                valijson::ValidationResults* results) const override {
    if (!target.isString() || conformsTo(format_, target.getString())) return true;
    if (results != nullptr)
      results->pushError(context, "String should be a valid " + std::string(textFormatName(format_)));
    return false;
  }

 private:
  valijson::constraints::Constraint* cloneInto(void* memory) const override {
    return new (memory) FormatCheck(format_);
  }
  std::size_t sizeOf() const override { return sizeof(FormatCheck); }

  TextFormat format_;
};

class FormatCheckBuilder final : public valijson::ConstraintBuilder {
 public:
  valijson::constraints::Constraint* make(const valijson::adapters::Adapter& value) const override {
    // Only names textFormatNamed knows were renamed to this keyword.
    return new FormatCheck(textFormatNamed(value.asString()).value_or(TextFormat::DateTime));
  }
};

// Draft 2020-12 counts any number with a zero fraction as an integer (4.0 is
// a valid confidence); valijson's strict types only accept integer tokens, so
// validation sees such numbers as integers. The record itself keeps them as sent.
Json integralNumbersAsIntegers(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      Json out = Json::object();
      for (auto it = value.begin(); it != value.end(); ++it)
        out[it.key()] = integralNumbersAsIntegers(it.value());
      return out;
    }
    case Json::value_t::array: {
      Json out = Json::array();
      for (const auto& element : value) out.push_back(integralNumbersAsIntegers(element));
      return out;
    }
    case Json::value_t::number_float: {
      double number = value.get<double>();
      // 2^63 bounds the range an int64 holds exactly.
      if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 0x1p63)
        return Json(static_cast<std::int64_t>(number));
      return value;
    }
    default:
      return value;
  }
}

bool hasIntegralFloat(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array:
      for (const auto& element : value)
        if (hasIntegralFloat(element)) return true;
      return false;
    case Json::value_t::number_float: {
      double number = value.get<double>();
      return std::isfinite(number) && std::trunc(number) == number;
    }
    default:
      return false;
  }
}

constexpr std::size_t kFirstWindow = 16;
constexpr std::size_t kWindowGrowth = 16;

// `value` with every array cut to its first `window` elements. Errors inside
// the kept elements are errors of the whole, with the same locations.
Json cutArrays(const Json& value, std::size_t window) {
  switch (value.type()) {
    case Json::value_t::object: {
      Json out = Json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = cutArrays(it.value(), window);
      return out;
    }
    case Json::value_t::array: {
      Json out = Json::array();
      for (std::size_t i = 0; i < value.size() && i < window; ++i) out.push_back(cutArrays(value[i], window));
      return out;
    }
    default:
      return value;
  }
}

std::size_t longestArray(const Json& value) {
  std::size_t longest = value.is_array() ? value.size() : 0;
  if (value.is_structured())
    for (const auto& element : value) longest = std::max(longest, longestArray(element));
  return longest;
}

// valijson's context ["<root>", "[result]", "[confidence]"] as "/result/confidence".
std::string pointerOf(const std::vector<std::string>& context) {
  std::string out;
  for (const auto& part : context) {
    if (part.size() >= 2 && part.front() == '[' && part.back() == ']') {
      out += '/';
      out.append(part, 1, part.size() - 2);
    }
  }
  return out.empty() ? "/" : out;
}

// The first five messages, each with its location, joined with "; ".
std::string joinMessages(valijson::ValidationResults& results) {
  std::string joined;
  valijson::ValidationResults::Error error;
  for (std::size_t count = 0; count < kMaxMessages && results.popError(error); ++count) {
    if (count > 0) joined += "; ";
    joined += pointerOf(error.context) + ": " + error.description;
  }
  // A failed validation always reports at least one message; keep the text
  // meaningful even if it did not.
  if (joined.empty()) joined = "the record was rejected";
  return joined;
}

}  // namespace

RecordValidator::RecordValidator(std::string id, std::unique_ptr<valijson::Schema> schema)
    : id_(std::move(id)), schema_(std::move(schema)) {}

RecordValidator::~RecordValidator() = default;

std::expected<std::shared_ptr<const RecordValidator>, std::string> RecordValidator::compile(
    std::string_view schema_text) {
  auto parsed = parseJsonText(schema_text);
  if (!parsed) return std::unexpected(parsed.error());
  const Json& document = *parsed;
  if (!document.is_object() || !document.contains("$id") || !document["$id"].is_string())
    return std::unexpected(std::string("the embedded comparison schema has no $id"));
  if (document.value("$schema", Json()) != Json(kDialect))
    return std::unexpected("the embedded comparison schema does not name the dialect " +
                           std::string(kDialect));

  Json compiled = document;
  if (auto renamed = useOwnFormatChecks(compiled); !renamed) return std::unexpected(renamed.error());
  auto schema = std::make_unique<valijson::Schema>();
  try {
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    parser.addConstraintBuilder(kOwnFormat, new FormatCheckBuilder);
    valijson::adapters::NlohmannJsonAdapter adapter(compiled);
    parser.populateSchema(adapter, *schema);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return std::shared_ptr<const RecordValidator>(
      new RecordValidator(document["$id"].get<std::string>(), std::move(schema)));
}

std::optional<std::string> RecordValidator::errors(const Json& record) const {
  // The normalized copy is made only when there is something to normalize.
  Json normalized;
  const Json* subject = &record;
  if (hasIntegralFloat(record)) {
    normalized = integralNumbersAsIntegers(record);
    subject = &normalized;
  }
  try {
    valijson::Validator validator(valijson::Validator::kStrongTypes);
    // Without a results list valijson stops at the first error.
    if (validator.validate(*schema_, valijson::adapters::NlohmannJsonAdapter(*subject), nullptr))
      return std::nullopt;
    // With one it collects every error, three or so per bad array element,
    // so the messages come from copies whose arrays are cut to a growing
    // number of elements, until a copy shows errors; the whole record is
    // the last window, taken as it is rather than copied.
    const std::size_t longest = longestArray(*subject);
    for (std::size_t window = kFirstWindow; window < longest; window *= kWindowGrowth) {
      const Json part = cutArrays(*subject, window);
      valijson::ValidationResults results;
      validator.validate(*schema_, valijson::adapters::NlohmannJsonAdapter(part), &results);
      if (results.numErrors() > 0) return joinMessages(results);
    }
    valijson::ValidationResults results;
    validator.validate(*schema_, valijson::adapters::NlohmannJsonAdapter(*subject), &results);
    return joinMessages(results);
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
}

}  // namespace qm
