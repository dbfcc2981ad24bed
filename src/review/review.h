#pragma once
// Reading comparison records back. `verify` checks a record against the
// schema the program carries, the program's own rules, its ABX arithmetic and
// the candidates' files; `show` summarises one record or lists the records of
// a directory. Both only compute their text: the run flow prints it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm {

enum class Colour { Off, On };

// Colour only when standard output is a terminal and NO_COLOR is unset or
// empty (no-color.org).
Colour colourFor(bool stdout_is_tty, const char* no_color);

struct ReviewOutput {
  int status = 0;                   // 0: everything agrees / shown; 1 otherwise
  std::string out;                  // for standard output
  std::vector<std::string> errors;  // lines for standard error, without the program-name prefix
};

struct VerifyRequest {
  std::filesystem::path record;
  std::vector<std::filesystem::path> files;
  std::optional<std::filesystem::path> project;
  bool json = false;
  Colour colour = Colour::Off;
};

// One line per check (or one JSON document); status 0 only when the record
// is valid, every ABX run agrees with its trials and every candidate's file
// was found with the recorded SHA-256.
ReviewOutput verifyRecord(const VerifyRequest& request);

struct ShowRequest {
  std::filesystem::path target;  // a record, or a directory of records
  bool markdown = false;
  Colour colour = Colour::Off;
};

ReviewOutput showRecords(const ShowRequest& request);

}  // namespace qm
