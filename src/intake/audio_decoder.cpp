#include "intake/intake.h"
// FIXME: placeholder until this module is implemented.
namespace qm {
std::expected<DecodedAudio, std::string> decodeAudio(const std::filesystem::path&) { return std::unexpected(std::string("not implemented")); }
}  // namespace qm
