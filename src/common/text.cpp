#include "common/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qm {
namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is invalid;
// `consumed` then holds the length of the maximal invalid subpart (at least 1).
std::size_t validSequence(std::string_view s, std::size_t i, std::size_t& consumed) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  consumed = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char b = byte(i + k);
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    consumed = k + 1;
  }
  return need + 1;
}

// The bidirectional formatting characters of Unicode (UAX #9): the Arabic
// letter mark U+061C, the marks U+200E and U+200F, the embeddings and
// overrides U+202A to U+202E and the isolates U+2066 to U+2069. On a terminal
// they reorder what follows them, so that "mix-\u202Evaw.2v.flac" reads as
// "mix-calf.v2.wav" and the rest of its line, a verdict included, backwards.
// The length of the one starting at `i`, or 0.
std::size_t bidiControlAt(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
  if (byte(0) == 0xD8 && byte(1) == 0x9C) return 2;  // U+061C
  if (byte(0) != 0xE2) return 0;
  const unsigned char second = byte(1), third = byte(2);
  if (second == 0x80 && (third == 0x8E || third == 0x8F)) return 3;  // U+200E, U+200F
  if (second == 0x80 && third >= 0xAA && third <= 0xAE) return 3;   // U+202A to U+202E
  if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return 3;   // U+2066 to U+2069
  return 0;
}

// The length of the control character starting at `i` (C0 but tab and line
// feed, DEL, C1, or a bidirectional control), or 0.
std::size_t controlAt(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return 1;
  // C1 controls, U+0080 to U+009F, are 0xC2 followed by 0x80 to 0x9F.
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
      static_cast<unsigned char>(text[i + 1]) >= 0x80)
    return 2;
  return bidiControlAt(text, i);
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t consumed;
    std::size_t n = validSequence(bytes, i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossyUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t consumed;
    std::size_t n = validSequence(bytes, i, consumed);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += consumed;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string terminalText(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t control = controlAt(text, i); control > 0) {
      out += kReplacement;
      i += control;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string terminalJson(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (std::size_t i = 0; i < json_text.size();) {
    const std::size_t control = controlAt(json_text, i);
    if (control == 0) {
      out.push_back(json_text[i++]);
      continue;
    }
    const auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(json_text[i + k])); };
    const unsigned point = control == 1   ? byte(0)
                           : control == 2 ? (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F)
                                          : (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", point);
    out += escape;
    i += control;
  }
  return out;
}

std::string displayPath(const std::filesystem::path& path) { return lossyUtf8(path.native()); }

std::string osErrorText(int error) { return std::strerror(error); }

std::string osErrorText(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return osErrorText(error.value());
  return error.message();
}

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace qm
