#pragma once
// The comparison session: lanes A, B and optional SRC, loudness match, audio
// routes and blindness. Built once at launch and read-only afterwards.
#include <expected>
#include <optional>
#include <string>

#include "common/json_text.h"
#include "intake/intake.h"
#include "launch_error.h"
#include "session/alignment.h"

namespace qm {

struct LaneLoudness {
  double measured_lufs = 0;  // -infinity when the lane fell below the gate
  double gain_db = 0;        // never positive
};

struct LoudnessMatch {
  bool enabled = false;
  LaneLoudness a;
  LaneLoudness b;
  std::optional<LaneLoudness> src;
};

struct Session {
  LoudnessMatch loudness;
  CandidateFacts lane_a;
  CandidateFacts lane_b;
  std::optional<CandidateFacts> lane_src;
  AudioRoutes audio_routes;
  bool blind = false;
  // (B, A), then (A, SRC) and (B, SRC) when there is a source: every pair is
  // either estimated or reported unclear, so the list is never empty once built.
  std::vector<AlignmentEstimate> alignment;
};

class LoadProgress;

std::expected<Session, LaunchError> buildSession(const LaneSpec& first, const LaneSpec& second,
                                                 const std::optional<LaneSpec>& source,
                                                 const ProxyCache& cache, LoudnessMatching loudness,
                                                 Blindness blind, LoadProgress* progress = nullptr);

// True when A and B differ in length: by frames at equal rates, else by > 0.5 ms.
bool durationMismatch(const CandidateFacts& a, const CandidateFacts& b);

// One OS coin flip: true means the two given files swap places.
std::expected<bool, std::string> coinFlip();

// BS.1770 gated integrated loudness in LUFS (-infinity below the gate), or a
// reason text that lane loading wraps into Unmeasurable.
std::expected<double, std::string> measureIntegratedLoudness(const DecodedAudio& audio);

// Reference = quietest finite lane; every lane attenuated to it, never boosted.
LoudnessMatch computeLoudnessMatch(double a_lufs, double b_lufs, std::optional<double> src_lufs);

// The document served at GET "/session" (open or blind shape).
Json sessionDocument(const Session& session);

// The loudness-match object in its open form (also used by the record).
Json openLoudnessMatch(const Session& session);

}  // namespace qm
