#include "session/session.h"
// FIXME: placeholder until this module is implemented.
namespace qm {
std::expected<double, std::string> measureIntegratedLoudness(const DecodedAudio&) { return std::unexpected(std::string("not implemented")); }
LoudnessMatch computeLoudnessMatch(double, double, std::optional<double>) { return {}; }
}  // namespace qm
