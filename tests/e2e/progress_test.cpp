// The launch's status lines on a terminal: standard error on a pseudo-terminal,
// standard output on a pipe, as when the listener starts the program from a
// shell and the lanes take a while.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Minutes of independent noise per channel: FLAC finds little to predict, so
// encoding them takes well over the half second after which lines appear.
std::string noiseWav(std::uint32_t seed) {
  constexpr std::uint32_t kRate = 44100;
  constexpr std::size_t kFrames = kRate * 60 * 4;
  std::vector<std::int32_t> samples(kFrames * 2);
  std::uint32_t state = seed;
  for (auto& sample : samples) {
    state = state * 1664525u + 1013904223u;
    sample = static_cast<std::int32_t>(state >> 16) - 32768;
  }
  return test::wavPcm(2, kRate, 16, samples);
}

struct TerminalRun {
  std::string out;  // standard output (a pipe)
  std::string err;  // what the program wrote to the terminal
};

void setEnv(const std::map<std::string, std::optional<std::string>>& env) {
  for (const auto& [name, value] : env) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

// Starts the binary with standard error on a raw pseudo-terminal (so the
// bytes arrive as written) and stops it once the address line is out.
TerminalRun runOnTerminal(const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& env) {
  int master = -1;
  int slave = -1;
  struct winsize size {};
  size.ws_row = 24;
  size.ws_col = 100;
  EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  struct termios mode {};
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(slave, 2);
    setEnv(env);
    std::vector<char*> argv;
    std::string program = test::binaryPath();
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(out[1]);
  TerminalRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool stopped = false;
  for (bool open_out = true, open_err = true; (open_out || open_err) && std::chrono::steady_clock::now() < deadline;) {
    pollfd fds[2] = {{open_out ? out[0] : -1, POLLIN, 0}, {open_err ? master : -1, POLLIN, 0}};
    if (::poll(fds, 2, 100) < 0) continue;
    char buffer[4096];
    if (fds[0].revents) {
      ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got > 0) run.out.append(buffer, static_cast<std::size_t>(got));
      if (got <= 0) open_out = false;
    }
    if (fds[1].revents) {
      ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) run.err.append(buffer, static_cast<std::size_t>(got));
      if (got <= 0) open_err = false;  // EIO once the program is gone
    }
    if (!stopped && run.out.find('\n') != std::string::npos) {
      // Whatever the program writes before it serves is written by now.
      ::usleep(300 * 1000);
      ::kill(pid, SIGTERM);
      stopped = true;
    }
  }
  if (!stopped) ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  ::close(out[0]);
  return run;
}

// What a terminal shows after `bytes`: the few controls the status lines use
// (carriage return, line feed, cursor up, erase line, attributes) applied to
// a grid of lines.
std::vector<std::string> screenAfter(const std::string& bytes) {
  std::vector<std::string> rows(1);
  std::size_t row = 0;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      ++row;
      if (rows.size() <= row) rows.resize(row + 1);
    } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = bytes.find_first_of("ABCDHJKm", i + 2);
      if (end == std::string::npos) break;
      std::string argument = bytes.substr(i + 2, end - i - 2);
      int count = argument.empty() ? 1 : std::stoi(argument);
      if (bytes[end] == 'A') row -= std::min<std::size_t>(row, static_cast<std::size_t>(count));
      if (bytes[end] == 'K' && argument == "2") rows[row].clear();
      i = end;
    } else {
      std::string& line = rows[row];
      if (line.size() < column + 1) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  return rows;
}

bool blank(const std::vector<std::string>& rows) {
  for (const auto& row : rows)
    if (row.find_first_not_of(' ') != std::string::npos) return false;
  return true;
}

class TerminalProgressRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = new std::string(noiseWav(1));
    b_ = new std::string(noiseWav(2));
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
  }
  void SetUp() override {
    test::writeFile(dir_ / "a.wav", *a_);
    test::writeFile(dir_ / "b.wav", *b_);
  }
  std::vector<std::string> lanes() const { return {(dir_ / "a.wav").string(), (dir_ / "b.wav").string()}; }
  // A cold cache each time, so that the lanes are decoded and encoded.
  std::map<std::string, std::optional<std::string>> env(std::optional<std::string> term,
                                                        std::optional<std::string> no_color = std::nullopt) {
    return {{"XDG_CACHE_HOME", (dir_ / ("cache" + std::to_string(++caches_))).string()},
            {"TERM", std::move(term)},
            {"NO_COLOR", std::move(no_color)}};
  }

  test::TempDir dir_;
  int caches_ = 0;
  static std::string* a_;
  static std::string* b_;
};

std::string* TerminalProgressRun::a_ = nullptr;
std::string* TerminalProgressRun::b_ = nullptr;

const std::regex kAddress(R"(http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{32}\n)");

TEST_F(TerminalProgressRun, LinesAppearAndAreErasedBeforeTheAddress) {
  auto run = runOnTerminal(lanes(), env("xterm"));
  EXPECT_TRUE(std::regex_match(run.out, kAddress)) << run.out;
  EXPECT_NE(run.err.find("\x1b[1mA\x1b[0m  a.wav  "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\x1b[1mB\x1b[0m  b.wav  "), std::string::npos) << run.err;
  EXPECT_TRUE(std::regex_search(run.err, std::regex("(hashing|decoding|encoding)  [0-9]+%")));
  // Nothing is left on the screen, and the erasing is the last thing written.
  EXPECT_TRUE(blank(screenAfter(run.err))) << run.err;
  EXPECT_TRUE(run.err.ends_with("\x1b[2A\r\x1b[2K\n\r\x1b[2K\n\x1b[2A\r")) << run.err;
}

TEST_F(TerminalProgressRun, NoColorKeepsTheLinesWithoutAttributes) {
  auto run = runOnTerminal(lanes(), env("xterm", "1"));
  EXPECT_TRUE(std::regex_match(run.out, kAddress)) << run.out;
  EXPECT_NE(run.err.find("A  a.wav  "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("\x1b[1m"), std::string::npos) << run.err;
  EXPECT_TRUE(blank(screenAfter(run.err))) << run.err;
}

TEST_F(TerminalProgressRun, DumbOrUnknownTerminalsGetNoLines) {
  for (std::optional<std::string> term : {std::optional<std::string>("dumb"), std::optional<std::string>()}) {
    SCOPED_TRACE(term.value_or("unset"));
    auto run = runOnTerminal(lanes(), env(term));
    EXPECT_TRUE(std::regex_match(run.out, kAddress)) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(TerminalProgressRun, StandardErrorThatIsNoTerminalStaysEmpty) {
  test::ProcessOptions options;
  options.args = lanes();
  options.env = env("xterm");
  test::ServingProcess server(options);
  ASSERT_TRUE(server.ready());
  auto result = server.wait(std::chrono::milliseconds(300));
  EXPECT_EQ(result.out, server.addressLine() + "\n");
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace qm
