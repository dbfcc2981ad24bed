#include "server/server.h"
// FIXME: placeholder until this module is implemented.
namespace qm {
struct LoopbackServer::Impl {};
LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackServer::~LoopbackServer() = default;
std::expected<std::unique_ptr<LoopbackServer>, LaunchError> bindLoopback(std::uint16_t) { return std::unexpected(LaunchError::plain("not implemented")); }
std::uint16_t boundPort(const LoopbackServer&) { return 0; }
std::optional<Request> nextRequest(LoopbackServer&) { return std::nullopt; }
std::expected<std::string, LaunchError> newAccessToken() { return std::unexpected(LaunchError::plain("not implemented")); }
}  // namespace qm
