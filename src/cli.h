#pragma once
// The command-line grammar of quellmark-compare.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cache/proxy_cache.h"

namespace qm {

// `verify RECORD [FILE…]`: check a record against its schema, its ABX
// arithmetic and the candidates' files.
struct VerifyArgs {
  std::string record;
  std::vector<std::string> files;
  std::optional<std::string> project;
  bool json = false;
};

// `show RECORD|DIR`: read a record, or list the records of a directory.
struct ShowArgs {
  std::string target;
  bool markdown = false;
};

struct Cli {
  std::optional<std::string> a;  // raw argv bytes, never required to be UTF-8
  std::optional<std::string> b;
  std::optional<std::uint16_t> port;
  std::uint64_t cache_max_bytes = kDefaultCacheBytes;
  std::optional<std::string> out;
  std::optional<std::string> project;
  std::optional<std::string> source;
  bool exclude_source = false;
  bool loudness_match = false;
  bool blind = false;
  bool cache_clear = false;  // the `cache clear` subcommand
  std::optional<VerifyArgs> verify;
  std::optional<ShowArgs> show;
};

// The parser answered the command line itself (help, version or a usage
// error): the run flow prints the text as it is and ends with this status.
struct ParserExit {
  int status;
  std::string out;  // for standard output: the help or version asked for
  std::string err;  // for standard error: a usage error, or the help given in place of one
};

// Prints nothing: what the parser answers itself comes back as a ParserExit.
std::variant<Cli, ParserExit> parseCommandLine(int argc, char** argv);

}  // namespace qm
