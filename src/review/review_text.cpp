/*
 * Formatting helpers shared by the verify lines, the record summary and the listing. They sanitise
 * record text for one terminal line or for Markdown, wrap text in ANSI colour, and give fixed
 * renderings of p-values, scores, positions, sizes and stars. The member readers take JSON
 * leniently, giving empty text or nullopt instead of failing on a wrong type. oneLine and
 * markdownText both start from terminalText, then deal with the line breaks and tabs it leaves.
 */
#include "review/review_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/text.h"

namespace qm {

Colour colourFor(bool stdout_is_tty, const char* no_color) {
  if (!stdout_is_tty) return Colour::Off;
  // A set but empty NO_COLOR still allows colour; only a non-empty value turns it off.
  if (no_color != nullptr && *no_color != '\0') return Colour::Off;
  return Colour::On;
}

std::string oneLine(std::string_view text) {
  std::string line = terminalText(text);
  for (char& c : line)
    if (c == '\n' || c == '\t') c = ' ';
  return line;
}

std::string paint(std::string_view text, Tone tone, Colour colour) {
  if (colour == Colour::Off) return std::string(text);
  // The reset sequence closes every painted string, so the colour stops at the end of `text`;
  // Strong is bold.
  const char* start = tone == Tone::Good ? "\x1b[32m" : tone == Tone::Bad ? "\x1b[31m" : "\x1b[1m";
  return start + std::string(text) + "\x1b[0m";
}

std::string shortDigest(std::string_view sha256) {
  return std::string(sha256.substr(0, 4)) + "…";
}

std::string pValueText(double p) {
  if (!std::isfinite(p)) return std::to_string(p);
  // toPrecision rounds the exact decimal value half up; printf would round a
  // tie to even, and p-values k/2^n do land on ties (42/64 = 0.65625). So the
  // exact digits are taken (a double has at most 767) and rounded here.
  char exact[1024];
  // %.800e gives one digit, a point, the remaining digits and the exponent: 0.65625 becomes
  // "6.5625000…e-01". text[0] and text[2..4] are the four significant digits, and text[5] decides
  // the rounding.
  std::snprintf(exact, sizeof exact, "%.800e", std::fabs(p));
  const std::string_view text = exact;
  const auto e_at = text.find('e');
  int exponent = std::atoi(exact + e_at + 1);
  std::string digits = std::string(1, text[0]) + std::string(text.substr(2, 3));
  // Half up on the fifth digit, carrying through nines. 9.99951e-7 gives "9999", which carries to
  // "1000" with the exponent raised from -7 to -6.
  if (text[5] >= '5') {
    int i = 3;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i < 0) {
      digits = "1000";
      ++exponent;
    } else {
      ++digits[i];
    }
  }
  std::string out = p < 0 ? "-" : "";
  // As toPrecision(4): exponents below -6 or from 4 up use scientific form. 9999.5 rounds to
  // "1000" with exponent 4, giving "1.000e+4".
  if (exponent < -6 || exponent >= 4)
    return out + digits[0] + "." + digits.substr(1) + (exponent < 0 ? "e-" : "e+") + std::to_string(std::abs(exponent));
  // A negative exponent puts -exponent-1 zeros after the point, then all four digits: 0.03841 has
  // exponent -2, so one zero.
  if (exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
  // The first exponent+1 digits form the whole part, and a point follows only if digits remain:
  // "1.000", while 1234.5 gives "1235".
  return out + digits.substr(0, whole) + (whole < 4 ? "." + digits.substr(whole) : "");
}

std::string abxScoreText(std::uint64_t correct, std::uint64_t total, double p, bool exact) {
  // The exact form lets verify show p-values that agree to four digits but differ further on.
  return std::to_string(correct) + " / " + std::to_string(total) + ", p = " + (exact ? formatDouble(p) : pValueText(p));
}

std::string stars(std::int64_t confidence) {
  if (confidence < 1 || confidence > 5) return "";
  std::string out;
  for (std::int64_t i = 1; i <= 5; ++i) out += i <= confidence ? "★" : "☆";
  return out;
}

std::string positionText(std::uint64_t ms) {
  // Minutes and seconds wrap at 60, but hours are not bounded: 3,723,000 ms is 1 h, 2 min, 3 s,
  // shown as "1:02:03.000".
  const std::uint64_t hours = ms / 3'600'000;
  const std::uint64_t minutes = ms / 60'000 % 60;
  const std::uint64_t seconds = ms / 1000 % 60;
  char buffer[64];
  if (hours > 0)
    std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(hours),
                  static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(seconds),
                  static_cast<unsigned long long>(ms % 1000));
  else
    std::snprintf(buffer, sizeof buffer, "%llu:%02llu.%03llu", static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(seconds), static_cast<unsigned long long>(ms % 1000));
  return buffer;
}

std::string groupDigits(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit whose count of remaining digits is a multiple of three:
    // "4234567" gets one before its 2nd and its 5th digit.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

std::string sizeText(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double scaled = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // At 999.95 or more, %.1f would print 1000.0, so the value moves up a unit. 999,960 bytes is
  // 999.96 kB and so prints as "1.0 MB". EB is the last unit, and it covers any uint64.
  while (scaled >= 999.95 && unit + 1 < std::size(units)) {
    scaled /= 1000;
    ++unit;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", scaled, units[unit]);
  return std::string(buffer) + " (" + groupDigits(bytes) + " bytes)";
}

std::string fileName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++width;
  return width;
}

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t shown = displayWidth(text);
  // Text already as wide or wider is returned unchanged, never cut.
  if (shown < width) out.append(width - shown, ' ');
  return out;
}

std::string textMember(const Json& value, std::string_view name) {
  const Json* member = memberOf(value, name);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

std::optional<std::uint64_t> countOf(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // Only unsigned integers and floats are accepted; any other JSON kind falls through to nullopt.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_float()) {
    const double number = value->get<double>();
    // The float must be non-negative, whole and below 2^63 so the cast to uint64 is in range: 4.0
    // gives 4, while 4.5 and -1.0 give nullopt.
    if (number >= 0 && number < 0x1p63 && std::trunc(number) == number) return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

std::optional<double> numberOf(const Json* value) {
  // Any JSON number, integer or float, is read as a double.
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::string fixedOne(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

std::string markdownText(std::string_view text) {
  std::string out;
  // terminalText has already neutralised control characters, leaving only line breaks and tabs for
  // this loop to turn into <br> and a space.
  for (char c : terminalText(text)) {
    if (c == '\n') {
      out += "<br>";
    } else if (std::string_view("\\`*_[]<>|~#").find(c) != std::string_view::npos) {
      out += '\\';
      out.push_back(c);
    } else {
      out.push_back(c == '\t' ? ' ' : c);
    }
  }
  return out;
}

}  // namespace qm
