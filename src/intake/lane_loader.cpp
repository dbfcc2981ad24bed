#include "intake/intake.h"
// FIXME: placeholder until this module is implemented.
namespace qm {
double CandidateFacts::durationMs() const { return sample_rate == 0 ? 0.0 : static_cast<double>(frames) * 1000.0 / sample_rate; }
std::expected<LoadedLane, LaunchError> loadLane(const std::string&, const LaneSpec&, const ProxyCache&, AudioRoutes&, LoudnessMatching, Blindness) { return std::unexpected(LaunchError::plain("not implemented")); }
}  // namespace qm
