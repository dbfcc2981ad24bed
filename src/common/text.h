#pragma once
// Text helpers shared by every subsystem: lossy UTF-8, path display and
// operating-system error descriptions.
#include <filesystem>
#include <string>
#include <string_view>

namespace qm {

bool isValidUtf8(std::string_view bytes);

// Replaces each maximal invalid UTF-8 subsequence with U+FFFD.
std::string lossyUtf8(std::string_view bytes);

// A path as text for messages and records: its raw bytes, lossily decoded.
std::string displayPath(const std::filesystem::path& path);

// `text` (valid UTF-8) fit for a terminal line or a Markdown page: NUL and
// every other C0 or C1 control character, DEL and the bidirectional controls
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) become U+FFFD,
// so that nothing cuts the line, reaches the terminal as an escape sequence
// or shows the line's characters in another order. Tab and line feed stay.
std::string terminalText(std::string_view text);

// JSON text fit for a terminal: the characters terminalText replaces that a
// JSON string may hold as they are (DEL, C1 and the bidirectional controls)
// written as \u escapes instead, so the document reads back the same.
std::string terminalJson(std::string_view json_text);

// The operating system's description of an errno value (strerror).
std::string osErrorText(int error);
std::string osErrorText(const std::error_code& error);

// Whether `a` and `b` are equal with ASCII letters compared without case, as
// HTTP compares header names and tokens; other bytes must match exactly.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// `text` in double quotes with '"' and '\' escaped and control characters
// written as JSON escapes.
std::string quoteText(std::string_view text);

}  // namespace qm
