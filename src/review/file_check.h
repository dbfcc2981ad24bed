#pragma once
// Finding the files a record names and comparing their SHA-256 with it. Every
// file is opened and hashed through the launch's one-descriptor input, so a
// FIFO or device in a file's place is refused instead of waited on.
#include <filesystem>
#include <string>
#include <vector>

#include "common/json_text.h"

namespace qm {

struct ProjectManifest;

struct FileCheck {
  enum class Outcome {
    Matches,      // a file with the recorded SHA-256 was found
    Differs,      // the files found all have other content
    NotFound,     // no file where one was looked for
    Unchecked,    // the record gives no SHA-256 to compare with
    NoCandidate,  // a FILE given that matches nothing in the record
    Unreadable,   // a FILE given that cannot be read
  };
  std::string label;   // "A", "B", "SRC"; empty for a FILE
  std::string name;    // the file name shown
  std::string path;    // the recorded (or manifest) path, or the FILE as given
  std::string sha256;  // the recorded digest, or a FILE's own
  Outcome outcome = Outcome::NotFound;
  std::string found_at;  // where the file that matches or differs is
  std::string detail;    // why, in words: shown in parentheses
};

struct FileSearch {
  std::filesystem::path record_dir;  // relative recorded paths start here
  std::vector<std::filesystem::path> files;
  const ProjectManifest* manifest = nullptr;  // --project
};

// One check per candidate, then SRC when the manifest gives the candidates a
// shared source, then one per FILE that matched nothing or could not be read.
// A candidate is matched first among the FILEs by SHA-256, then at its
// recorded path (a relative one from the record's directory, then from the
// working directory), then (with a manifest) at the path of each asset with
// its asset id or its SHA-256.
std::vector<FileCheck> checkFiles(const Json& record, const FileSearch& search);

}  // namespace qm
