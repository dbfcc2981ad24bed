/*
 * Helpers the tests share: scratch directories and environment overrides that undo themselves at
 * scope exit, whole-file reads and writes, child processes with piped standard streams and a
 * deadline, and a minimal HTTP/1.1 client. runProcess and ServingProcess both start children
 * through spawn and collect output through drain, which closes each pipe once it reaches end of
 * file. ServingProcess reads standard output byte by byte up to the address line and leaves the
 * rest for wait. The file also builds WAV and FLAC fixtures, unpacks raw sample bytes, runs Ajv
 * through node, runs code as an unprivileged user, and tallies how far float samples differ.
 */
#include "test_support.h"

#include <FLAC/stream_encoder.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

// The current process environment, which buildEnvironment takes as the base that
// ProcessOptions::env is applied to.
extern char** environ;

namespace qm::test {
namespace fs = std::filesystem;

// Picks a random name under the system temp dir and tries again, up to 100 times, while
// create_directory reports the name taken or fails; only a directory this call created becomes
// path_.
TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = fs::temp_directory_path() / ("qm-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // Errors go into ec and are ignored, so destruction never throws.
  std::error_code ec;
  // Tests may leave read-only files or directories behind; make them removable.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Adding owner rwx lets remove_all descend into directories a test made unreadable or
    // unwritable and delete their entries.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // The old value is captured before the change so the destructor can restore it; a variable that
  // was unset is recorded as nullopt and is unset again on exit.
  if (const char* current = std::getenv(name_.c_str())) previous_ = current;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_) setenv(name_.c_str(), previous_->c_str(), 1);
  else unsetenv(name_.c_str());
}

void writeFile(const fs::path& path, const std::string& bytes) {
  // Truncates an existing file; the check after the write catches a failed open as well as a
  // failed write.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFakeProjectTool(const fs::path& bin, const fs::path& args_file,
                          const std::string& script) {
  fs::create_directories(bin);
  const fs::path tool = bin / "quellmark-project";
  // The generated script writes $# and then each argument on its own line to args_file, whose path
  // is placed in single quotes. It then exits 9 if a read from standard input succeeds, and only
  // after that runs script.
  writeFile(tool, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" +
                      args_file.string() + "'\nif read line; then exit 9; fi\n" + script + "\n");
  // Mode 0755, so the script can be executed.
  fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// QM_BINARY is fixed at build time as the path of the program under test.
std::string binaryPath() { return QM_BINARY; }

namespace {

// Starts from the current environment and drops entries without an '='. Each override then
// applies: a value replaces or adds the variable, and nullopt removes it. The map keeps one entry
// per name, sorted by name.
std::vector<std::string> buildEnvironment(const ProcessOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) env[name] = *value;
    else env.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// Starts `program` with pipes on stdin/stdout/stderr; returns the pid.
int spawn(const std::string& program, const ProcessOptions& options, int& in_fd, int& out_fd,
          int& err_fd) {
  // All pipe ends are close-on-exec, so the child inherits none of them; the dup2 actions give the
  // child its own copies on 0, 1 and 2, and those copies do not carry the flag.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // addchdir_np is a glibc extension; only the child starts in cwd, and the parent stays where it
  // is.
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

  std::vector<std::string> args{program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::string executable = program;
  if (options.descriptor_limit) {
    // prlimit sets the limits and then executes the program in its place.
    executable = "/usr/bin/prlimit";
    const std::string limit = std::to_string(*options.descriptor_limit);
    // With a limit of 64 the argument list becomes /usr/bin/prlimit --nofile=64:64 -- program
    // args..., and prlimit is what gets executed.
    args.insert(args.begin(), {executable, "--nofile=" + limit + ":" + limit, "--"});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto envStrings = buildEnvironment(options);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  // posix_spawn, unlike posix_spawnp, does no PATH search, so program must be a path to the
  // executable.
  int rc = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends at once, so reads on out or err end with EOF once the child
  // and any descendants holding them have closed theirs.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  in_fd = in[1];
  out_fd = out[0];
  err_fd = err[0];
  return pid;
}

int decodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // A child killed by SIGKILL (signal 9) yields 137; a status that is neither an exit nor a signal
  // gives -1.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Reads both pipes until EOF or the deadline.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err,
           std::chrono::steady_clock::time_point deadline) {
  std::vector<pollfd> fds;
  // A negative descriptor is left out, so either pipe may be absent.
  if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
  if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
  while (!fds.empty()) {
    // The remaining time is recomputed on each turn, so the overall deadline holds across many
    // reads.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int n = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    // A poll interrupted by a signal is retried; any other error or a timeout returns false, and
    // the descriptors still open stay open.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (auto it = fds.begin(); it != fds.end();) {
      // Any event, including POLLHUP, leads to a read. Data is appended to the string of the pipe
      // it came from. End of file or an error closes that descriptor and drops it from the poll
      // set, so the loop ends once both pipes are done.
      if (it->revents) {
        char buf[65536];
        ssize_t got = read(it->fd, buf, sizeof buf);
        if (got > 0) {
          (it->fd == out_fd ? out : err).append(buf, static_cast<std::size_t>(got));
          ++it;
          continue;
        }
        close(it->fd);
        it = fds.erase(it);
        continue;
      }
      ++it;
    }
  }
  return true;
}

}  // namespace

ProcessResult runProcess(const std::string& program, const ProcessOptions& options) {
  int in_fd, out_fd, err_fd;
  int pid = spawn(program, options, in_fd, out_fd, err_fd);
  if (!options.stdin_text.empty()) {
    ssize_t ignored = write(in_fd, options.stdin_text.data(), options.stdin_text.size());
    (void)ignored;
  }
  // Standard input is closed right after the text is written, so the child sees end of file
  // instead of waiting for more.
  close(in_fd);
  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  if (!drain(out_fd, err_fd, result.out, result.err, deadline)) {
    result.timed_out = true;
    // waitpid below still reaps the killed child, so status then reflects the signal unless the
    // child exited first.
    kill(pid, SIGKILL);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  result.status = decodeStatus(raw);
  return result;
}

ProcessResult runBinary(const ProcessOptions& options) { return runProcess(binaryPath(), options); }

ServingProcess::ServingProcess(const ProcessOptions& options) {
  int in_fd;
  pid_ = spawn(binaryPath(), options, in_fd, out_fd_, err_fd_);
  // Standard input is closed at once; a serving process gets no input.
  close(in_fd);
  // Read standard output until the address line arrives or the process ends.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    // Polling in 100 ms steps lets the loop notice the deadline even while the child is silent.
    int n = poll(fds, 2, 100);
    if (n < 0 && errno == EINTR) continue;
    // Standard error is read meanwhile into early_err_, so a child that writes a lot there does
    // not block on a full pipe before printing its address.
    if (fds[1].revents & POLLIN) {
      char buf[4096];
      ssize_t got = read(err_fd_, buf, sizeof buf);
      if (got > 0) early_err_.append(buf, static_cast<std::size_t>(got));
    }
    if (fds[0].revents) {
      char c;
      // One byte at a time, so nothing past the newline is taken from the pipe; wait reads the
      // rest later.
      ssize_t got = read(out_fd_, &c, 1);
      // End of file before a newline leaves port_ at 0, so ready() is false.
      if (got <= 0) break;
      if (c == '\n') {
        address_ = line;
        const std::string prefix = "http://127.0.0.1:";
        if (line.rfind(prefix, 0) == 0) {
          auto slash = line.find('/', prefix.size());
          port_ = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size(), slash - prefix.size())));
          auto eq = line.find("token=");
          if (eq != std::string::npos) token_ = line.substr(eq + 6);
        }
        break;
      }
      line.push_back(c);
    }
  }
}

ServingProcess::~ServingProcess() {
  // A process already reaped by wait has pid_ -1 and is skipped; otherwise it is killed and
  // reaped, so no child outlives the object.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

ProcessResult ServingProcess::wait(std::chrono::milliseconds timeout) {
  ProcessResult result;
  // The address line the constructor consumed is put back in front, so out holds the whole
  // standard output.
  result.out = address_.empty() ? "" : address_ + "\n";
  result.err = early_err_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!drain(out_fd_, err_fd_, result.out, result.err, deadline)) {
    result.timed_out = true;
    kill(pid_, SIGKILL);
  }
  // drain closes the descriptors it finishes, so they are marked -1 here and the destructor does
  // not close them again.
  out_fd_ = err_fd_ = -1;
  int raw = 0;
  waitpid(pid_, &raw, 0);
  pid_ = -1;
  result.status = decodeStatus(raw);
  return result;
}

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  // Returns the value of the first header whose name matches, ignoring case.
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); }))
      return v;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> ServingProcess::pageHeaders() const {
  // Host names the loopback address with the served port, and the token is the one parsed from the
  // address line.
  return {{"Host", "127.0.0.1:" + std::to_string(port_)}, {"X-Quellmark-Token", token_}};
}

std::string ServingProcess::pageHeadLines() const {
  std::string lines;
  for (const auto& [name, value] : pageHeaders()) lines += name + ": " + value + "\r\n";
  return lines;
}

HttpResponse httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::string& body) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  // A 30-second receive timeout bounds the read loop if the server never closes the connection.
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& [n, v] : headers) request += n + ": " + v + "\r\n";
  // Connection: close makes the server end the connection after its answer, which is what ends the
  // read loop below.
  request += "Connection: close\r\n";
  // A POST always gets a Content-Length, 0 when the body is empty; other methods get one only when
  // they have a body.
  if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // A failed send stops sending, but the response is still read, so an early answer from the
    // server is not lost.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);

  HttpResponse response;
  auto headerEnd = raw.find("\r\n\r\n");
  // A reply without a complete head yields status 0 and no headers or body.
  if (headerEnd == std::string::npos) return response;
  std::istringstream head(raw.substr(0, headerEnd));
  std::string statusLine;
  std::getline(head, statusLine);
  // The code sits at characters 9 to 11, so HTTP/1.1 404 Not Found gives 404; the line's trailing
  // carriage return lies beyond the substring.
  if (statusLine.size() > 12) response.status = std::stoi(statusLine.substr(9, 3));
  std::string line;
  bool chunked = false;
  while (std::getline(head, line)) {
    // getline splits on the newline only, so the carriage return is stripped here; leading spaces
    // of the value are dropped below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    response.headers.emplace_back(line.substr(0, colon), value);
  }
  if (auto te = response.header("Transfer-Encoding"); te && te->find("chunked") != std::string::npos) chunked = true;
  std::string rest = raw.substr(headerEnd + 4);
  if (!chunked) {
    response.body = rest;
  } else {
    // Chunks are read by their hex size. For 5\r\nhello\r\n0\r\n\r\n, pos 0 gives size 5, hello is
    // appended and pos moves to 1+2+5+2 = 10. The next size read is 0, which stops the loop.
    std::size_t pos = 0;
    while (pos < rest.size()) {
      auto eol = rest.find("\r\n", pos);
      if (eol == std::string::npos) break;
      std::size_t size = std::stoul(rest.substr(pos, eol - pos), nullptr, 16);
      if (size == 0) break;
      response.body += rest.substr(eol + 2, size);
      pos = eol + 2 + size + 2;
    }
  }
  return response;
}

namespace {
// Little-endian, as RIFF requires: put16 writes the low byte first, and put32 writes the low half
// first.
void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
}  // namespace

std::string wavPcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                   const std::vector<std::int32_t>& samples) {
  std::uint32_t bytesPerSample = bits / 8;
  // Each sample takes bits/8 bytes, so 6 samples of 16 bits give a dataSize of 12 and a RIFF size
  // of 48.
  std::uint32_t dataSize = static_cast<std::uint32_t>(samples.size()) * bytesPerSample;
  std::string s = "RIFF";
  // The RIFF size counts the file after this field, including the pad byte an odd-length chunk
  // needs. For example, 3 samples of 8 bits give dataSize 3 and RIFF size 40.
  put32(s, 36 + dataSize + (dataSize & 1));
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);
  put16(s, channels);
  put32(s, rate);
  // Byte rate and block align: 44100 Hz stereo at 16 bits gives 176400 and 4.
  put32(s, rate * channels * bytesPerSample);
  put16(s, static_cast<std::uint16_t>(channels * bytesPerSample));
  put16(s, bits);
  s += "data";
  put32(s, dataSize);
  for (std::int32_t v : samples) {
    // 8-bit WAV samples are unsigned, so the signed value is offset by 128: -128 becomes 0 and 127
    // becomes 255. Wider samples are written in two's complement, low byte first.
    std::uint32_t u = bits == 8 ? static_cast<std::uint32_t>(v + 128) : static_cast<std::uint32_t>(v);
    for (std::uint32_t b = 0; b < bytesPerSample; ++b) s.push_back(static_cast<char>((u >> (8 * b)) & 0xff));
  }
  if (dataSize & 1) s.push_back('\0');
  return s;
}

std::string wavSine(std::uint32_t rate, double seconds, double frequency, double amplitude,
                    std::uint16_t channels) {
  // The frame count is rounded, so 0.5 s at 44100 Hz gives 22050 frames. Each frame repeats one
  // quantised value in every channel, scaled so that amplitude 1.0 reaches 32767.
  auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
  std::vector<std::int32_t> samples;
  samples.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    double v = amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate);
    auto q = static_cast<std::int32_t>(std::lround(v * 32767.0));
    for (std::uint16_t c = 0; c < channels; ++c) samples.push_back(q);
  }
  return wavPcm(channels, rate, 16, samples);
}

namespace {
// QM_SOURCE_DIR is fixed at build time.
std::filesystem::path ajvDir() { return std::filesystem::path(QM_SOURCE_DIR) / "tests" / "schema"; }
}  // namespace

bool ajvAvailable() { return std::filesystem::exists(ajvDir() / "node_modules"); }

ProcessResult ajvVerdicts(const std::string& schema_text, const std::string& records_json) {
  TempDir dir;
  writeFile(dir / "schema.json", schema_text);
  writeFile(dir / "records.json", records_json);
  ProcessOptions options;
  options.args = {"node", (ajvDir() / "validate.mjs").string(), (dir / "schema.json").string(),
                  (dir / "records.json").string()};
  // Running through /usr/bin/env finds node on PATH, which runProcess does not search itself; the
  // temporary files live until the process has finished.
  return runProcess("/usr/bin/env", options);
}

std::optional<std::string> runAsNobody(const std::function<std::string()>& body) {
  // Only root can switch to another user, so other callers get nullopt at once.
  if (geteuid() != 0) return std::nullopt;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(fds[0]);
    // Supplementary groups and the group are dropped before the user, because after setuid the
    // child could no longer change them. A failure exits 2, so the parent returns nullopt instead
    // of text from a privileged child.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    std::string text = body();
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A failed write exits 3, which the parent also turns into nullopt.
      if (n <= 0) _exit(3);
      done += static_cast<std::size_t>(n);
    }
    // _exit keeps the child from running the parent's atexit handlers and flushing its copied
    // stdio buffers.
    _exit(0);
  }
  // The parent closes its write end so its reads end with EOF once the child exits.
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  // Text is returned only when the child exited with 0, so partial output from a failed child is
  // never handed back.
  if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) return std::nullopt;
  return text;
}

namespace {
// libFLAC write callback: appends each block of encoded bytes, in the order the encoder produces
// them, to the std::string passed as client data.
FLAC__StreamEncoderWriteStatus appendEncoded(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                             uint32_t, uint32_t, void* client) {
  static_cast<std::string*>(client)->append(reinterpret_cast<const char*>(buffer), bytes);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}
}  // namespace

std::string flacStream(std::uint16_t channels, std::uint32_t rate, std::uint32_t bits,
                       const std::vector<std::int32_t>& samples, std::uint32_t block_size) {
  std::string out;
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  // A frame holds one sample per channel; a trailing partial group of samples is not passed to the
  // encoder.
  std::uint64_t frames = samples.size() / channels;
  FLAC__stream_encoder_set_channels(encoder, channels);
  FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
  FLAC__stream_encoder_set_sample_rate(encoder, rate);
  FLAC__stream_encoder_set_blocksize(encoder, block_size);
  // Leaving the streamable subset lets the encoder accept block sizes and settings the subset
  // would reject.
  FLAC__stream_encoder_set_streamable_subset(encoder, false);
  // Without a seek callback the encoder cannot go back and patch STREAMINFO after encoding, so the
  // frame count there comes from this estimate and the MD5 stays unset.
  FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
  // The && chain stops at the first failing step, and the encoder is deleted before any throw.
  bool ok = FLAC__stream_encoder_init_stream(encoder, appendEncoded, nullptr, nullptr, nullptr, &out) ==
                FLAC__STREAM_ENCODER_INIT_STATUS_OK &&
            FLAC__stream_encoder_process_interleaved(encoder, samples.data(), static_cast<uint32_t>(frames)) &&
            FLAC__stream_encoder_finish(encoder);
  FLAC__stream_encoder_delete(encoder);
  if (!ok) throw std::runtime_error("flac fixture: the encoder refused the samples");
  return out;
}

std::vector<std::int32_t> rawSamples(const std::string& raw, int width) {
  std::vector<std::int32_t> samples;
  // Bytes past the last whole sample are ignored.
  for (std::size_t i = 0; i + width <= raw.size(); i += width) {
    std::uint32_t value = 0;
    for (int b = 0; b < width; ++b)
      value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(raw[i + b])) << (8 * (4 - width + b));
    samples.push_back(static_cast<std::int32_t>(value) >> (32 - 8 * width));
  }
  return samples;
}

void FloatAgreement::add(std::uint32_t got, std::uint32_t expected) {
  ++compared;
  if (got == expected) return;
  const double value = std::bit_cast<float>(expected);
  // step is the gap from |expected| to the next float away from zero, which is 2^-23 for 1.0; a
  // got one such step off therefore counts as rounded_apart. Near zero the gap becomes tiny, so
  // the 1e-15 floor takes over.
  const double step = std::nextafter(std::fabs(static_cast<float>(value)), INFINITY) - std::fabs(value);
  const double apart = std::fabs(static_cast<double>(std::bit_cast<float>(got)) - value);
  if (apart <= std::max(step, 1e-15))
    ++rounded_apart;
  else
    ++further;
}

}  // namespace qm::test
