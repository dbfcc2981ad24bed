#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/text.h"
#include "record/record.h"

extern char** environ;

namespace qm {
namespace {

constexpr const char* kTool = "quellmark-project";

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What the child left behind: its wait status and its standard error.
struct ChildRun {
  int wait_status = 0;
  std::string err;
};

// Drains both pipes together: a child that fills one pipe while we block on
// the other would never exit. Standard output is read only to be discarded.
void drain(int out_fd, int err_fd, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (pollfd& entry : fds) {
      if (entry.fd < 0 || entry.revents == 0) continue;
      ssize_t n = ::read(entry.fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        entry.fd = -1;  // poll ignores negative descriptors
        --open_count;
        continue;
      }
      if (entry.fd == err_fd) err.append(buffer, static_cast<std::size_t>(n));
    }
  }
}

// Starts the tool through PATH with stdin on /dev/null and both outputs piped,
// then waits for it. A failure to start is the errno; glibc's posix_spawnp
// reports a missing or unexecutable program as its return value, not as a
// child exiting 127.
std::expected<ChildRun, int> runTool(const std::vector<std::string>& args) {
  // [0] is our read end, [1] the child's write end; -1 once closed.
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) closeFd(*fd);
  };
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    const int error = errno;
    closeAll();
    return std::unexpected(error);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // Whatever a library opened without close-on-exec, the tool must not hold
  // our port, the browser's connections or a proxy file.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // We ignore SIGPIPE for the browser's sake; an ignored signal survives exec,
  // so give the tool the default disposition back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    closeAll();
    return std::unexpected(spawned);
  }
  // Our copies of the write ends must go, or the pipes never report end of file.
  closeFd(out[1]);
  closeFd(err[1]);

  ChildRun run;
  drain(out[0], err[0], run.err);
  closeAll();
  while (::waitpid(pid, &run.wait_status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return run;
}

}  // namespace

Registration registerRecord(const std::filesystem::path& project_dir,
                            const std::filesystem::path& record_path) {
  Registration registration;
  registration.recovery = "quellmark project import " + displayPath(record_path);

  auto run = runTool({kTool, "import", "--project", project_dir.native(), record_path.native()});
  if (!run) {
    registration.kind = Registration::Kind::Failed;
    registration.error =
        std::string("could not run `quellmark-project import`: ") + osErrorText(run.error());
    return registration;
  }
  if (WIFEXITED(run->wait_status) && WEXITSTATUS(run->wait_status) == 0) {
    registration.kind = Registration::Kind::Registered;
    return registration;
  }
  registration.kind = Registration::Kind::Failed;
  registration.error = lossyUtf8(run->err);
  return registration;
}

}  // namespace qm
