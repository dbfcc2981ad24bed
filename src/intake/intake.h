#pragma once
// The launch pipeline: from the lanes' specs to the session that is served.
#include <expected>
#include <optional>
#include <string>

#include "cache/proxy_cache.h"
#include "common/launch_error.h"
#include "session/session.h"

namespace qm {

class LoadProgress;

struct LoadedLane {
  CandidateFacts facts;
  std::optional<double> measured_lufs;  // present exactly when loudness matching is on
};

// One OS coin flip: true means the two given files swap places.
std::expected<bool, std::string> coinFlip();

std::expected<Session, LaunchError> buildSession(const LaneSpec& first, const LaneSpec& second,
                                                 const std::optional<LaneSpec>& source,
                                                 const ProxyCache& cache, LoudnessMatching loudness,
                                                 Blindness blind, LoadProgress* progress = nullptr);

}  // namespace qm
