#include "server/server.h"
// FIXME: placeholder until this module is implemented.
namespace qm {
bool admit(const Request&, const std::string&) { return false; }
std::optional<RunOutcome> handleRequest(Request&, const std::string&, std::uint16_t, const Session&, RecordSink&) { return std::nullopt; }
}  // namespace qm
