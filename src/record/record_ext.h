#pragma once
// The record's "ext" built from the submission's: what the page may send is
// kept, what the server knows better is computed or taken from the session.
#include <optional>

#include "common/json_text.h"
#include "session/session.h"

namespace qm {

// From the body's "ext":
// - "quellmark.abx": every run as sent ("runs"; or one run's "trials" in
//   the form of records before runs); "correct", "total", "p_value", and a
//   run's "stopped_early", decision, effect size and power (abx_run_figures.h)
//   are always the server's own, whatever the page sent;
// - "quellmark.alignment": "compensated" and "difference_heard" as sent;
//   "pairs" always the session's estimates, and the member is dropped when
//   the session has none.
// Any other member, and any malformed value, is kept as sent for the schema
// to refuse. nullopt when nothing is left to write.
std::optional<Json> recordExtension(const Json& sent, const Session& session);

// The score the success response shows from a validated "quellmark.abx":
// {"correct", "p_value", "total"} of a one-run record, or with "run" (1-based),
// "decision" and "p" the first run that ended as its design says (in records
// without designs: reached its target without feedback); nullopt when no run
// qualifies, so every run is exploratory.
std::optional<Json> abxResponse(const Json& abx);

}  // namespace qm
