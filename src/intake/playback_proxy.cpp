#include "intake/intake.h"
// FIXME: placeholder until this module is implemented.
namespace qm {
const char* contentType(ProxyKind kind) { return kind == ProxyKind::Flac ? "audio/flac" : "audio/wav"; }
std::expected<std::string, std::string> encodeProxy(const DecodedAudio&, ProxyKind) { return std::unexpected(std::string("not implemented")); }
std::expected<PlaybackProxy, std::string> produceProxy(const ProxyCache&, const std::string&, const DecodedAudio&) { return std::unexpected(std::string("not implemented")); }
}  // namespace qm
