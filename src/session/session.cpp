#include "session/session.h"
// FIXME: placeholder until this module is implemented.
namespace qm {
std::expected<Session, LaunchError> buildSession(const LaneSpec&, const LaneSpec&, const std::optional<LaneSpec>&, const ProxyCache&, LoudnessMatching, Blindness) { return std::unexpected(LaunchError::plain("not implemented")); }
bool durationMismatch(const CandidateFacts&, const CandidateFacts&) { return false; }
std::expected<bool, std::string> coinFlip() { return false; }
}  // namespace qm
