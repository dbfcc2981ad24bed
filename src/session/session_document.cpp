#include "session/session.h"
// FIXME: placeholder until this module is implemented.
namespace qm {
Json sessionDocument(const Session&) { return Json::object(); }
Json openLoudnessMatch(const Session&) { return Json{{"enabled", false}}; }
}  // namespace qm
