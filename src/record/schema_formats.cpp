#include "record/schema_formats.h"

namespace qm {
namespace {

// Reads the grammar of RFC 3339 section 5.6 straight down, one rule a
// function; each advances `at` past what it accepts.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool atEnd() const { return at_ == text_.size(); }

  // `count` decimal digits as a number.
  std::optional<int> digits(std::size_t count) {
    if (text_.size() - at_ < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[at_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    at_ += count;
    return value;
  }

  // `c`, or its lower-case form when `either_case` (RFC 3339 section 5.6's note:
  // "T" and "Z" may be written "t" and "z").
  bool take(char c, bool either_case = false) {
    if (at_ < text_.size() && (text_[at_] == c || (either_case && text_[at_] == c - 'A' + 'a'))) {
      ++at_;
      return true;
    }
    return false;
  }

  // full-date = date-fullyear "-" date-month "-" date-mday
  bool fullDate() {
    const auto year = digits(4);
    if (!year || !take('-')) return false;
    const auto month = digits(2);
    if (!month || *month < 1 || *month > 12 || !take('-')) return false;
    const auto day = digits(2);
    return day && *day >= 1 && *day <= daysIn(*year, *month);
  }

  // full-time = partial-time time-offset
  // partial-time = time-hour ":" time-minute ":" time-second [time-secfrac]
  // time-offset = "Z" / ("+" / "-") time-hour ":" time-minute
  bool fullTime() {
    const auto hour = digits(2);
    if (!hour || *hour > 23 || !take(':')) return false;
    const auto minute = digits(2);
    if (!minute || *minute > 59 || !take(':')) return false;
    const auto second = digits(2);
    if (!second || *second > 60) return false;
    if (take('.')) {
      std::size_t fraction = 0;
      while (digits(1)) ++fraction;
      if (fraction == 0) return false;
    }
    int offset_minutes = 0;
    if (!take('Z', true)) {
      int sign;
      if (take('+')) sign = 1;
      else if (take('-')) sign = -1;
      else return false;
      const auto offset_hour = digits(2);
      if (!offset_hour || *offset_hour > 23 || !take(':')) return false;
      const auto offset_minute = digits(2);
      if (!offset_minute || *offset_minute > 59) return false;
      offset_minutes = sign * (*offset_hour * 60 + *offset_minute);
    }
    // A leap second is the last second of a UTC day (RFC 3339 section 5.7).
    if (*second == 60) {
      constexpr int kDay = 24 * 60;
      const int utc = ((*hour * 60 + *minute - offset_minutes) % kDay + kDay) % kDay;
      if (utc != kDay - 1) return false;
    }
    return true;
  }

 private:
  static int daysIn(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : kDays[month - 1];
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<TextFormat> textFormatNamed(std::string_view name) {
  if (name == "date-time") return TextFormat::DateTime;
  if (name == "date") return TextFormat::Date;
  if (name == "time") return TextFormat::Time;
  return std::nullopt;
}

std::string_view textFormatName(TextFormat format) {
  switch (format) {
    case TextFormat::DateTime: return "date-time";
    case TextFormat::Date: return "date";
    case TextFormat::Time: return "time";
  }
  return "";
}

bool conformsTo(TextFormat format, std::string_view text) {
  Reader reader(text);
  switch (format) {
    case TextFormat::DateTime:
      return reader.fullDate() && reader.take('T', true) && reader.fullTime() && reader.atEnd();
    case TextFormat::Date:
      return reader.fullDate() && reader.atEnd();
    case TextFormat::Time:
      return reader.fullTime() && reader.atEnd();
  }
  return false;
}

}  // namespace qm
