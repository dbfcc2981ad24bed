#pragma once
// Status lines for lanes that take a while to load, drawn on standard error
// while the launch runs and erased before the address is printed. Plain ANSI:
// cursor up and erase-line, nothing a terminal database is needed for.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/load_progress.h"

namespace qm {

enum class ProgressStyle {
  Off,     // no status lines at all
  Plain,   // status lines without attributes
  Styled,  // the lane label in bold
};

// Off unless standard error is a terminal that takes cursor movement: not a
// TTY, TERM unset, empty or "dumb" all mean no status lines, so that logs
// and dumb terminals see exactly the launch's own output. NO_COLOR (set and
// not empty) keeps the lines but drops every attribute.
ProgressStyle progressStyleFor(bool stderr_is_tty, const char* term, const char* no_color);

// One lane's line, e.g. "B  mix-v2.flac  encoding  63%  412 MB/s", no longer
// than `columns` - 1 display columns so that it never wraps. Control
// characters in the name are shown as U+FFFD.
std::string progressLine(const LaneProgress::Snapshot& lane, std::size_t columns, ProgressStyle style);

// The bytes that replace `previous` drawn lines (0: none yet) with `lines`.
std::string redrawText(const std::vector<std::string>& lines, std::size_t previous);
// The bytes that erase `previous` drawn lines and leave the cursor where the
// first of them began.
std::string eraseText(std::size_t previous);

// Draws `progress` on `fd` from a thread of its own, at most ten times a
// second, once some lane has been loading for more than half a second.
class TerminalProgress {
 public:
  TerminalProgress(const LoadProgress& progress, int fd, ProgressStyle style);
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // Stops drawing and erases every line drawn; idempotent.
  void stop();

 private:
  void run();
  void draw(bool force);

  const LoadProgress& progress_;
  const int fd_;
  const ProgressStyle style_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::size_t drawn_ = 0;
  std::thread thread_;
};

}  // namespace qm
