#include "record/schema_validator.h"

// Without this valijson prints and aborts on a schema it cannot compile; with
// it, the fault is an exception that compile() turns into the launch message.
// <stdexcept> comes first because valijson includes it inside its namespace.
#define VALIJSON_USE_EXCEPTIONS 1
#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>
#include <vector>

#include "record/json_parse.h"

namespace qm {
namespace {

constexpr std::string_view kDialect = "https://json-schema.org/draft/2020-12/schema";
constexpr std::size_t kMaxMessages = 5;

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

// `value` with every array cut to its first `window` elements; `cut` is set
// when anything was left out. Errors inside the kept elements are errors of
// the whole, with the same locations.
Json cutArrays(const Json& value, std::size_t window, bool& cut) {
  switch (value.type()) {
    case Json::value_t::object: {
      Json out = Json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = cutArrays(it.value(), window, cut);
      return out;
    }
    case Json::value_t::array: {
      Json out = Json::array();
      if (value.size() > window) cut = true;
      for (std::size_t i = 0; i < value.size() && i < window; ++i) out.push_back(cutArrays(value[i], window, cut));
      return out;
    }
    default:
      return value;
  }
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

  auto schema = std::make_unique<valijson::Schema>();
  try {
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    valijson::adapters::NlohmannJsonAdapter adapter(document);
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
    // number of elements, until a copy shows errors or nothing was cut.
    for (std::size_t window = kFirstWindow;; window *= kWindowGrowth) {
      bool cut = false;
      const Json part = cutArrays(*subject, window, cut);
      valijson::ValidationResults results;
      validator.validate(*schema_, valijson::adapters::NlohmannJsonAdapter(part), &results);
      if (results.numErrors() > 0 || !cut) return joinMessages(results);
    }
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
}

}  // namespace qm
