/*
 * Checks the terminal status lines: which style the environment selects, how one lane's snapshot
 * becomes a line that fits the width, and the escape bytes that redraw or erase a block of lines
 * in place. Every case calls the free functions directly with hand-built snapshots, so no terminal
 * or drawing thread is involved.
 */
#include "terminal_progress.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Phase time and lane time are set equal, so the rate in a line is simply done / 1e6 / seconds,
// truncated.
LaneProgress::Snapshot lane(std::string label, std::string name, LanePhase phase, std::uint64_t done,
                            std::uint64_t total, double seconds) {
  LaneProgress::Snapshot shot;
  shot.label = std::move(label);
  shot.name = std::move(name);
  shot.phase = phase;
  shot.done = done;
  shot.total = total;
  shot.phase_seconds = seconds;
  shot.lane_seconds = seconds;
  return shot;
}

TEST(TerminalProgress, StyleFollowsTheTerminalAndTheEnvironment) {
  struct Case {
    const char* name;
    bool tty;
    const char* term;
    const char* no_color;
    ProgressStyle expected;
  } cases[] = {
      {"terminal", true, "xterm-256color", nullptr, ProgressStyle::Styled},
      {"not a terminal", false, "xterm", nullptr, ProgressStyle::Off},
      {"dumb terminal", true, "dumb", nullptr, ProgressStyle::Off},
      {"TERM unset", true, nullptr, nullptr, ProgressStyle::Off},
      {"TERM empty", true, "", nullptr, ProgressStyle::Off},
      {"NO_COLOR", true, "xterm", "1", ProgressStyle::Plain},
      {"NO_COLOR empty counts as unset", true, "xterm", "", ProgressStyle::Styled},
      {"NO_COLOR and dumb", true, "dumb", "1", ProgressStyle::Off},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(progressStyleFor(c.tty, c.term, c.no_color), c.expected);
  }
}

TEST(TerminalProgress, LinesShowLabelNamePhasePercentAndRate) {
  // Worked numbers for the cases below. In "encoding", 630 MB of 1000 MB is 63%, and 630 /
  // (630/412.5) gives 412.5, shown as 412 MB/s. "bold label" shows no rate because 0.01 s is under
  // 0.05 s. In "long name", 30 columns leave width 29; "A", two spaces and "  decoding  50%" take
  // 18, leaving 11 for ten 'n' plus the ellipsis. In "no room", width 11 is below 18, so "A" plus
  // the tail is cut to 11 bytes.
  struct Case {
    const char* name;
    LaneProgress::Snapshot lane;
    std::size_t columns;
    ProgressStyle style;
    std::string expected;
  } cases[] = {
      {"encoding", lane("B", "mix-v2.flac", LanePhase::Encoding, 630'000'000, 1'000'000'000, 630.0 / 412.5), 80,
       ProgressStyle::Plain, "B  mix-v2.flac  encoding  63%  412 MB/s"},
      {"bold label", lane("B", "mix-v2.flac", LanePhase::Hashing, 5, 10, 0.01), 80, ProgressStyle::Styled,
       "\x1b[1mB\x1b[0m  mix-v2.flac  hashing  50%"},
      {"waiting", lane("SRC", "source.wav", LanePhase::Waiting, 0, 0, 0), 80, ProgressStyle::Plain,
       "SRC  source.wav  waiting"},
      {"ready", lane("A", "a.wav", LanePhase::Ready, 9, 9, 3), 80, ProgressStyle::Plain, "A  a.wav  ready"},
      {"unknown size", lane("A", "fifo", LanePhase::Hashing, 35'000'000, 0, 1.0), 80, ProgressStyle::Plain,
       "A  fifo  hashing  35 MB  35 MB/s"},
      {"over 100% is 100%", lane("A", "a.wav", LanePhase::Measuring, 12, 10, 0.0), 80, ProgressStyle::Plain,
       "A  a.wav  measuring  100%"},
      {"controls in the name", lane("A", "a\x1b]0;x\x07\xC2\x9B.wav", LanePhase::Decoding, 0, 10, 0.0), 80,
       ProgressStyle::Plain, "A  a\xEF\xBF\xBD]0;x\xEF\xBF\xBD\xEF\xBF\xBD.wav  decoding  0%"},
      {"bidirectional controls and a line feed in the name",
       lane("A", "mix-\xE2\x80\xAEvaw.2v\xE2\x81\xA6\n.flac", LanePhase::Decoding, 0, 10, 0.0), 80,
       ProgressStyle::Plain, "A  mix-\xEF\xBF\xBDvaw.2v\xEF\xBF\xBD\xEF\xBF\xBD.flac  decoding  0%"},
      {"long name cut to the width", lane("A", std::string(100, 'n'), LanePhase::Decoding, 1, 2, 0.0), 30,
       ProgressStyle::Plain, "A  nnnnnnnnnn\xE2\x80\xA6  decoding  50%"},
      {"wide characters count twice", lane("A", "\xE9\x9F\xB3\xE9\x9F\xB3\xE9\x9F\xB3.wav", LanePhase::Decoding, 1,
                                           2, 0.0),
       26, ProgressStyle::Plain, "A  \xE9\x9F\xB3\xE9\x9F\xB3\xE9\x9F\xB3\xE2\x80\xA6  decoding  50%"},
      {"no room for the name", lane("A", "a.wav", LanePhase::Decoding, 1, 2, 0.0), 12, ProgressStyle::Plain,
       "A  decoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(progressLine(c.lane, c.columns, c.style), c.expected);
  }
}

// ESC[nA moves up n lines, and \r with ESC[2K clears a line. Going from two lines to one clears
// the leftover line, then moves up one so the cursor sits below the new block. Erasing ends back
// at the first line's start.
TEST(TerminalProgress, RedrawsInPlaceAndErasesEverything) {
  EXPECT_EQ(redrawText({"one", "two"}, 0), "\r\x1b[2Kone\n\r\x1b[2Ktwo\n");
  EXPECT_EQ(redrawText({"one", "two"}, 2), "\x1b[2A\r\x1b[2Kone\n\r\x1b[2Ktwo\n");
  EXPECT_EQ(redrawText({"one"}, 2), "\x1b[2A\r\x1b[2Kone\n\r\x1b[2K\n\x1b[1A");
  EXPECT_EQ(eraseText(0), "");
  EXPECT_EQ(eraseText(2), "\x1b[2A\r\x1b[2K\n\r\x1b[2K\n\x1b[2A\r");
}

}  // namespace
}  // namespace qm
