#pragma once
// The failure value of every launch step. Only the run flow prints it, as one
// "quellmark-compare: {message}" line on standard error with exit status 1.
#include <string>

namespace qm {

struct LaunchError {
  enum class Kind {
    // project family
    ManifestMissing,     // path
    ManifestUnreadable,  // path, detail = OS error
    ManifestInvalid,     // path, detail = reason
    RawPath,             // detail = the ref as typed
    NoMatch,             // detail = message
    Ambiguous,           // detail = message
    SourceAmbiguous,     // detail = message
    // intake family
    Unreadable,    // path, detail = OS error
    Undecodable,   // path, detail = reason
    Unmeasurable,  // path, detail = reason
    BlindRefused,  // detail = message
    HashMismatch,  // asset, path, expected, actual
    Randomness,    // detail = OS error
    // failures without a variant of their own
    Plain,  // detail = message
  };

  Kind kind = Kind::Plain;
  std::string path;  // already in display form
  std::string detail;
  std::string asset;
  std::string expected;
  std::string actual;

  // The text the user sees, without the program-name prefix.
  std::string message() const;

  static LaunchError manifestMissing(std::string path);
  static LaunchError manifestUnreadable(std::string path, std::string error);
  static LaunchError manifestInvalid(std::string path, std::string reason);
  static LaunchError rawPath(std::string token);
  static LaunchError noMatch(std::string message);
  static LaunchError ambiguous(std::string message);
  static LaunchError sourceAmbiguous(std::string message);
  static LaunchError unreadable(std::string path, std::string error);
  static LaunchError undecodable(std::string path, std::string reason);
  static LaunchError unmeasurable(std::string path, std::string reason);
  static LaunchError blindRefused(std::string message);
  static LaunchError hashMismatch(std::string asset, std::string path, std::string expected,
                                  std::string actual);
  static LaunchError randomness(std::string error);
  static LaunchError plain(std::string message);
};

}  // namespace qm
