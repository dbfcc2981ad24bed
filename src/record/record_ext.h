#pragma once
// The record's "ext" built from the submission's: what the page may send is
// kept, what the server knows better is computed or taken from the session.
#include <optional>

#include "common/json_text.h"
#include "session/session.h"

namespace qm {

// From the body's "ext":
// - "quellmark.abx": the trials as sent; "correct", "total" and "p_value"
//   are always the server's own count, whatever the page sent;
// - "quellmark.alignment": "compensated" and "difference_heard" as sent;
//   "pairs" always the session's estimates, and the member is dropped when
//   the session has none.
// Any other member, and any malformed value, is kept as sent for the schema
// to refuse. nullopt when nothing is left to write.
std::optional<Json> recordExtension(const Json& sent, const Session& session);

}  // namespace qm
