#include "common/json_text.h"

#include <charconv>
#include <cmath>

namespace qm {
namespace {

void writeString(std::string& out, const std::string& text) {
  // nlohmann's escaping is exactly JSON's; invalid UTF-8 is replaced rather
  // than thrown on, so a stray byte can never take a response down.
  out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write(std::string& out, const Json& value, int indent, int depth) {
  const auto newline = [&](int level) {
    if (indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent * level), ' ');
  };
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      // nlohmann's default object is a std::map, so iteration is already in
      // ascending byte order of the member names.
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        writeString(out, it.key());
        out += indent < 0 ? ":" : ": ";
        write(out, it.value(), indent, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write(out, element, indent, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      return;
    }
    case Json::value_t::string:
      writeString(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::number_float:
      out += formatDouble(value.get<double>());
      return;
    default:
      out += value.dump();
      return;
  }
}

}  // namespace

std::string formatDouble(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, end);
  // to_chars writes exponents as "e-07" and "e+21"; the shortest form has
  // neither a plus sign nor leading zeros.
  if (auto e = text.find('e'); e != std::string::npos) {
    std::size_t digits = e + 1;
    if (text[digits] == '+') text.erase(digits, 1);
    else if (text[digits] == '-') ++digits;
    while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
    return text;
  }
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string compactJson(const Json& value) {
  std::string out;
  write(out, value, -1, 0);
  return out;
}

std::string prettyJson(const Json& value) {
  std::string out;
  write(out, value, 2, 0);
  return out;
}

namespace {

// True as soon as `stop` returns true for a byte outside JSON strings.
template <typename Stop>
bool stopsOutsideStrings(std::string_view text, Stop stop) {
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (stop(c)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool nestsDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  return stopsOutsideStrings(text, [&](char c) {
    if (c == '[' || c == '{') return ++depth > limit;
    if ((c == ']' || c == '}') && depth > 0) --depth;
    return false;
  });
}

bool holdsMoreValuesThan(std::string_view text, std::size_t limit) {
  // Every value but the first follows a ',' or ':' or opens a container
  // right after '[' or '{'; counting those bounds the number of values.
  std::size_t count = 1;
  return stopsOutsideStrings(text, [&](char c) {
    return (c == ',' || c == ':' || c == '[' || c == '{') && ++count > limit;
  });
}

Json finiteOr(double value, Json fallback) {
  return std::isfinite(value) ? Json(value) : std::move(fallback);
}

const Json* memberOf(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace qm
