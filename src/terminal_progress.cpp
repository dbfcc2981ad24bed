#include "terminal_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "common/text.h"

namespace qm {
namespace {

// Ten redraws a second at most.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Lanes quicker than this never show a line.
constexpr double kQuietSeconds = 0.5;
constexpr std::size_t kFallbackColumns = 80;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Splits a name fit for the terminal (terminalText: no control or
// bidirectional character can move the cursor, retitle the terminal or
// reorder the line) into code points. A line feed or tab, which terminalText
// keeps, would break the one-line layout and is replaced too.
std::vector<std::string_view> visibleCodePoints(std::string_view text) {
  std::vector<std::string_view> points;
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    length = std::min(length, text.size() - i);
    std::string_view point = text.substr(i, length);
    points.push_back(lead == '\n' || lead == '\t' ? kReplacement : point);
    i += length;
  }
  return points;
}

// Terminal columns a code point may take: wide (East Asian) characters take
// two, and without a width table every non-ASCII one is counted as two, so
// that a line is sometimes cut early but never wraps.
std::size_t columnsOf(std::string_view point) { return point.size() == 1 ? 1 : 2; }

std::string fitted(std::string_view name, std::size_t room) {
  const std::string shown = terminalText(name);
  auto points = visibleCodePoints(shown);
  std::size_t total = 0;
  for (auto point : points) total += columnsOf(point);
  std::string out;
  if (total <= room) {
    for (auto point : points) out += point;
    return out;
  }
  if (room == 0) return out;
  std::size_t used = 0;
  for (auto point : points) {
    if (used + columnsOf(point) + 1 > room) break;  // one column for the ellipsis
    out += point;
    used += columnsOf(point);
  }
  return out + "\xE2\x80\xA6";  // U+2026
}

std::string figures(const LaneProgress::Snapshot& lane) {
  if (lane.phase == LanePhase::Waiting || lane.phase == LanePhase::Ready) return {};
  std::string text;
  if (lane.total > 0) {
    std::uint64_t percent = std::min<std::uint64_t>(100, lane.done * 100 / lane.total);
    text += "  " + std::to_string(percent) + "%";
  } else {
    text += "  " + std::to_string(lane.done / 1000000) + " MB";
  }
  if (lane.phase_seconds >= 0.05 && lane.done > 0) {
    auto rate = static_cast<std::uint64_t>(static_cast<double>(lane.done) / 1e6 / lane.phase_seconds);
    text += "  " + std::to_string(rate) + " MB/s";
  }
  return text;
}

void writeFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that went away: the launch goes on
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::size_t terminalColumns(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kFallbackColumns;
}

}  // namespace

ProgressStyle progressStyleFor(bool stderr_is_tty, const char* term, const char* no_color) {
  if (!stderr_is_tty || term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0)
    return ProgressStyle::Off;
  if (no_color != nullptr && *no_color != '\0') return ProgressStyle::Plain;
  return ProgressStyle::Styled;
}

std::string progressLine(const LaneProgress::Snapshot& lane, std::size_t columns, ProgressStyle style) {
  const std::size_t width = columns > 1 ? columns - 1 : 0;
  const std::string label = fitted(lane.label, width);
  const std::string tail = std::string("  ") + phaseName(lane.phase) + figures(lane);
  const std::size_t fixed = label.size() + 2 + tail.size();  // all ASCII
  std::string line;
  if (fixed < width) {
    line = label + "  " + fitted(lane.name, width - fixed) + tail;
  } else {
    line = (label + tail).substr(0, width);
  }
  if (style == ProgressStyle::Styled && line.starts_with(label))
    line = "\x1b[1m" + label + "\x1b[0m" + line.substr(label.size());
  return line;
}

std::string redrawText(const std::vector<std::string>& lines, std::size_t previous) {
  std::string text;
  if (previous > 0) text += "\x1b[" + std::to_string(previous) + "A";
  for (const auto& line : lines) text += "\r\x1b[2K" + line + "\n";
  // Lines no longer needed are cleared, and the cursor goes back below the
  // new block.
  for (std::size_t i = lines.size(); i < previous; ++i) text += "\r\x1b[2K\n";
  if (previous > lines.size()) text += "\x1b[" + std::to_string(previous - lines.size()) + "A";
  return text;
}

std::string eraseText(std::size_t previous) {
  if (previous == 0) return {};
  std::string text = "\x1b[" + std::to_string(previous) + "A";
  for (std::size_t i = 0; i < previous; ++i) text += "\r\x1b[2K\n";
  text += "\x1b[" + std::to_string(previous) + "A\r";
  return text;
}

TerminalProgress::TerminalProgress(const LoadProgress& progress, int fd, ProgressStyle style)
    : progress_(progress), fd_(fd), style_(style) {
  if (style_ != ProgressStyle::Off) thread_ = std::thread([this] { run(); });
}

TerminalProgress::~TerminalProgress() { stop(); }

void TerminalProgress::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (drawn_ > 0) {
    writeFully(fd_, eraseText(drawn_));
    drawn_ = 0;
  }
}

void TerminalProgress::run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kRedrawInterval, [this] { return stopping_; })) draw(false);
}

void TerminalProgress::draw(bool force) {
  auto lanes = progress_.snapshot(LaneProgress::Clock::now());
  if (drawn_ == 0 && !force) {
    bool slow = false;
    for (const auto& lane : lanes)
      if (lane.phase != LanePhase::Waiting && lane.phase != LanePhase::Ready && lane.lane_seconds > kQuietSeconds)
        slow = true;
    if (!slow) return;
  }
  const std::size_t columns = terminalColumns(fd_);
  std::vector<std::string> lines;
  lines.reserve(lanes.size());
  for (const auto& lane : lanes) lines.push_back(progressLine(lane, columns, style_));
  writeFully(fd_, redrawText(lines, drawn_));
  drawn_ = lines.size();
}

}  // namespace qm
