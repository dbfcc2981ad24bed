#include "intake/intake.h"
// FIXME: placeholder until this module is implemented.
namespace qm {
std::expected<ProxyCache, LaunchError> openProxyCache(std::uint64_t) { return std::unexpected(LaunchError::plain("not implemented")); }
std::expected<ClearReport, std::string> clearProxyCache(const ProxyCache&) { return std::unexpected(std::string("not implemented")); }
std::expected<void, std::string> pruneProxyCache(const ProxyCache&) { return std::unexpected(std::string("not implemented")); }
}  // namespace qm
