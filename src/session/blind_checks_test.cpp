/*
 * Checks which failing check blindRefusal reports first and its exact wording. Also checks
 * durationMismatch's rule: exact frame counts at one rate, and a tolerance above 0.5 ms across
 * rates.
 */
#include "session/blind_checks.h"

#include <gtest/gtest.h>

#include "session/session.h"

namespace qm {
namespace {

// Sets only path, digest, rate, channels and frames; every other field keeps its default.
CandidateFacts lane(std::string path, std::string sha256, std::uint32_t rate, std::uint16_t channels,
                    std::uint64_t frames) {
  CandidateFacts facts;
  facts.path = std::move(path);
  facts.sha256 = std::move(sha256);
  facts.sample_rate = rate;
  facts.channels = channels;
  facts.frames = frames;
  return facts;
}

// The durations traced: 48001 / 48000 s is 1000.0208 ms, printed 1000.021; 44101 / 44100 s is
// 1000.0227 ms, printed 1000.023. The last case shows the message follows argument order (lane A
// first), not the file names.
TEST(BlindRefusal, NamesTheFirstFailingCheck) {
  // These are two different digests; only whether they are equal matters to the checks.
  const std::string same(64, 'a');
  const std::string other(64, 'b');
  struct Case {
    const char* name;
    CandidateFacts a, b;
    std::optional<std::string> expected;
  } cases[] = {
      {"compatible", lane("x.wav", same, 48000, 2, 48000), lane("y.wav", other, 48000, 2, 48000),
       std::nullopt},
      {"identical content wins over every other difference",
       lane("x.wav", same, 44100, 1, 1), lane("y.wav", same, 48000, 2, 7),
       "cannot blind-compare x.wav and y.wav: identical audio content (sha256 " + same + ")"},
      {"sample rate", lane("x.wav", same, 44100, 1, 1), lane("y.wav", other, 48000, 2, 7),
       "cannot blind-compare x.wav and y.wav: sample-rate mismatch (44100 Hz vs 48000 Hz)"},
      {"channel count", lane("x.wav", same, 48000, 6, 1), lane("y.wav", other, 48000, 2, 7),
       "cannot blind-compare x.wav and y.wav: channel-count mismatch (6 vs 2)"},
      {"one frame longer", lane("x.wav", same, 48000, 2, 48000),
       lane("y.wav", other, 48000, 2, 48001),
       "cannot blind-compare x.wav and y.wav: duration mismatch (1000.000 ms vs 1000.021 ms; "
       "48000 frames vs 48001 frames)"},
      {"lane A named first", lane("dir/second.flac", same, 44100, 2, 44101),
       lane("first.wav", other, 44100, 2, 0),
       "cannot blind-compare dir/second.flac and first.wav: duration mismatch (1000.023 ms vs "
       "0.000 ms; 44101 frames vs 0 frames)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The compatible pair must return nothing, and every other case the exact text.
    EXPECT_EQ(blindRefusal(c.a, c.b), c.expected);
  }
}

// Across rates, 8004 frames at 8000 Hz is 1000.5 ms against 1000 ms, exactly 0.5 ms apart, which
// passes. A lane at 0 Hz counts as 0 ms, so it matches a lane of 0 frames.
TEST(DurationMismatch, ComparesFramesAtOneRateAndMillisecondsAcrossRates) {
  const std::string sha(64, '0');
  struct Case {
    const char* name;
    CandidateFacts a, b;
    bool expected;
  } cases[] = {
      {"same rate, same frames", lane("", sha, 48000, 2, 48000), lane("", sha, 48000, 2, 48000), false},
      {"same rate, one frame apart", lane("", sha, 48000, 2, 48000), lane("", sha, 48000, 2, 48001), true},
      // 44100 frames = 1000 ms; 48019 frames = 1000.396 ms, 48029 = 1000.604 ms.
      {"0.4 ms apart across rates", lane("", sha, 44100, 2, 44100), lane("", sha, 48000, 2, 48019), false},
      {"0.6 ms apart across rates", lane("", sha, 44100, 2, 44100), lane("", sha, 48000, 2, 48029), true},
      // 8000 Hz: 4 frames = 0.5 ms exactly, which is not a mismatch.
      {"exactly 0.5 ms apart", lane("", sha, 8000, 1, 8004), lane("", sha, 16000, 1, 16000), false},
      {"zero rate counts as zero length", lane("", sha, 0, 2, 10), lane("", sha, 48000, 2, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(durationMismatch(c.a, c.b), c.expected);
  }
}

}  // namespace
}  // namespace qm
