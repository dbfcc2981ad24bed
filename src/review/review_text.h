#pragma once
// How records read back are written: shared by the verify lines, the summary
// and the listing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "review/review.h"

namespace qm {

// Record text fit for one terminal line: control characters (line breaks and
// tabs included) become U+FFFD or a space, so a record cannot draw on the
// terminal or break the layout.
std::string oneLine(std::string_view text);

enum class Tone { Good, Bad, Strong };
// `text` in the tone's colour (green, red, bold) when `colour` is On.
std::string paint(std::string_view text, Tone tone, Colour colour);

// The first four hexadecimal digits and an ellipsis: "3f9c…".
std::string shortDigest(std::string_view sha256);

// Four significant digits, as the workbench shows them (JavaScript's
// toPrecision(4)): "0.03841", "1.000", "1.526e-7".
std::string pValueText(double p);

// "12 / 16, p = 0.03841"; with `exact`, the p-value in shortest round-trip
// form ("0.0384063720703125").
std::string abxScoreText(std::uint64_t correct, std::uint64_t total, double p, bool exact = false);

// "★★★★☆" for 4; empty outside 1 to 5.
std::string stars(std::int64_t confidence);

// A playback position: "0:12.345", "1:02:03.000".
std::string positionText(std::uint64_t ms);

// "4,234,567".
std::string groupDigits(std::uint64_t value);

// "4.2 MB (4,234,567 bytes)"; "512 bytes" below a kilobyte.
std::string sizeText(std::uint64_t bytes);

// The last "/"-separated component of a recorded path.
std::string fileName(std::string_view path);

// Terminal columns of UTF-8 text, counting each code point as one.
std::size_t displayWidth(std::string_view text);

// `text` followed by spaces up to `width` columns.
std::string padded(std::string_view text, std::size_t width);

// A string member's text, or empty.
std::string textMember(const Json& value, std::string_view name);

// A member read leniently: a whole number of at least 0 (4.0 counts), or
// any number; nullopt for anything else or nothing.
std::optional<std::uint64_t> countOf(const Json* value);
std::optional<double> numberOf(const Json* value);

// One decimal: "23.2".
std::string fixedOne(double value);

// Record text as Markdown that renders as the same characters, on one line.
std::string markdownText(std::string_view text);

}  // namespace qm
