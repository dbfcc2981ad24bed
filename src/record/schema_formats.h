#pragma once
// The string formats of RFC 3339 section 5.6 that a record schema may
// declare ("date-time", "date", "time"), checked by reading the text once.
// A record holds a timestamp per observation, so the check must cost far
// less than compiling a regular expression for each: well under a
// microsecond for a timestamp.
#include <optional>
#include <string_view>

namespace qm {

enum class TextFormat { DateTime, Date, Time };

// The format a schema's "format" value names, or nullopt for one this
// program leaves to the validator.
std::optional<TextFormat> textFormatNamed(std::string_view name);

// The schema's name of `format`: "date-time", "date" or "time".
std::string_view textFormatName(TextFormat format);

// Whether `text` is, exactly, a `date-time` ("2026-12-14T09:36:02.120Z"), a
// `full-date` ("2026-12-14") or a `full-time` ("09:36:02+01:00") of RFC 3339:
// a four-digit year; a day that exists in its month and year (29 February
// in leap years only); hours 00-23, minutes 00-59; a second 60 only at
// 23:59 UTC, where leap seconds fall; a fraction of one or more digits; an
// offset "Z" or "+hh:mm"/"-hh:mm". "T" and "Z" may be lower case. Nothing
// else, not even the space some applications put for "T".
bool conformsTo(TextFormat format, std::string_view text);

}  // namespace qm
