#pragma once
// Shared test helpers: temporary directories, running the real binary, and
// small audio fixtures written in a few lines.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

// A fresh directory under the system temp dir, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable of this process for
// the scope and restores the previous state afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  bool timed_out = false;
};

struct ProcessOptions {
  std::vector<std::string> args;  // without argv[0]
  // Environment changes on top of the current environment; nullopt unsets.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::filesystem::path> cwd;
  std::string stdin_text;
  std::chrono::milliseconds timeout{60000};
  // Soft and hard limit on open descriptors for the process (through prlimit).
  std::optional<unsigned> descriptor_limit;
};

// Runs `program` to completion and captures its output.
ProcessResult runProcess(const std::string& program, const ProcessOptions& options);
// Runs the built quellmark-compare.
ProcessResult runBinary(const ProcessOptions& options);
std::string binaryPath();

// A running quellmark-compare that is serving: the address line has been read.
class ServingProcess {
 public:
  explicit ServingProcess(const ProcessOptions& options);
  ~ServingProcess();  // kills the process if still running
  bool ready() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& addressLine() const { return address_; }
  // What the page sends with every request of its own: the loopback host and
  // the access token's header; as header pairs, and as lines of a raw head.
  std::vector<std::pair<std::string, std::string>> pageHeaders() const;
  std::string pageHeadLines() const;
  // Waits for the exit and returns the status and the rest of the output.
  ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string token_;
  std::string address_;
  std::string early_err_;
};

// Plain HTTP/1.1 over a real socket on 127.0.0.1.
struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
};
HttpResponse httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         const std::string& body = {});

// Installs a fake `quellmark-project` in `bin` (created when missing): a shell
// script that writes its argument count and then each argument on a line of
// its own to `args_file`, exits 9 when its standard input is not empty, and
// then runs `script`.
void writeFakeProjectTool(const std::filesystem::path& bin, const std::filesystem::path& args_file,
                          const std::string& script);

// A canonical PCM WAV (format tag 1) of interleaved integer samples.
std::string wavPcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                   const std::vector<std::int32_t>& samples);
// A stereo 16-bit sine, `seconds` long, at `amplitude` of full scale.
std::string wavSine(std::uint32_t rate, double seconds, double frequency, double amplitude,
                    std::uint16_t channels = 2);

// Whether tests/schema has its node modules (`npm ci` there), without which
// the Ajv cross-checks are skipped.
bool ajvAvailable();
// Runs Ajv's draft 2020-12 validator (tests/schema/validate.mjs) over
// `records_json`, an array of records, against `schema_text`: one line
// "valid" or "invalid" per record.
ProcessResult ajvVerdicts(const std::string& schema_text, const std::string& records_json);

// Runs `body` in a forked child that has dropped to the unprivileged user and
// group 65534, so that permission bits apply even when the tests run as root,
// and returns the text `body` returned. nullopt when the process is not root
// (it cannot switch users) or the child did not finish normally.
std::optional<std::string> runAsNobody(const std::function<std::string()>& body);

// A FLAC stream of interleaved samples, encoded by libFLAC with a fixed block
// size. STREAMINFO records the frame count; its MD5 is left unset.
std::string flacStream(std::uint16_t channels, std::uint32_t rate, std::uint32_t bits,
                       const std::vector<std::int32_t>& samples, std::uint32_t block_size = 256);

// Signed little-endian samples of `width` bytes each (1 to 4), as the
// reference `flac -d --force-raw-format --endian=little --sign=signed` writes them.
std::vector<std::int32_t> rawSamples(const std::string& raw, int width);

// How resampled samples (single-precision floats, by their bits) stand
// against the same frames resampled otherwise: alike bit for bit, apart by no
// more than double-precision rounding can tip them (one step of the float, or
// 1e-15 of full scale near silence), or further apart.
struct FloatAgreement {
  std::size_t compared = 0;
  std::size_t rounded_apart = 0;
  std::size_t further = 0;
  void add(std::uint32_t got, std::uint32_t expected);
};

// Any vector of samples as a plain one, for comparisons.
template <typename Allocator>
std::vector<std::int32_t> asVector(const std::vector<std::int32_t, Allocator>& samples) {
  return {samples.begin(), samples.end()};
}

}  // namespace qm::test
