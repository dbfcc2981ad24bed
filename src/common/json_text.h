#pragma once
// JSON text as the program writes it everywhere: object members in ascending
// byte order of their names, integers as integers, and doubles in the shortest
// form that reads back to the same value, always with a fraction or exponent.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qm {

using Json = nlohmann::json;

// No insignificant white space: HTTP bodies.
std::string compactJson(const Json& value);

// Two-space indentation, one member or element per line, ": " after names,
// empty containers as [] and {}: the record file (without its final line feed).
std::string prettyJson(const Json& value);

// A double in the writer's number form ("1000.0", "0.1", "1e-7", "1e21").
std::string formatDouble(double value);

// Outside input is refused beyond this many levels of nested arrays and
// objects: copying, comparing or writing a value walks it recursively, so a
// few megabytes of "[" would otherwise exhaust the stack.
inline constexpr std::size_t kMaxJsonNesting = 512;

// True when `text` nests arrays and objects deeper than `limit` (brackets
// inside strings do not count). Linear, and safe on any bytes.
bool nestsDeeperThan(std::string_view text, std::size_t limit);

// Outside input is refused beyond this many values (scalars, containers and
// member names): the parsed tree costs up to about 64 bytes per value however
// short its text, so a 16 MiB body of "{}," would otherwise take half a
// gigabyte. This bounds the tree near 160 MiB; real records hold thousands.
inline constexpr std::size_t kMaxJsonValues = 2'500'000;

// True when `text` would parse into more than `limit` values, counted from
// the separators and brackets outside strings. Linear, and safe on any bytes.
bool holdsMoreValuesThan(std::string_view text, std::size_t limit);

// `value` as a JSON number when finite, otherwise `fallback`.
Json finiteOr(double value, Json fallback);

// A member of an object, or null when `value` is no object or lacks it.
const Json* memberOf(const Json& value, std::string_view name);

}  // namespace qm
