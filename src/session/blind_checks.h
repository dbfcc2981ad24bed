#pragma once
// The checks a blind session must pass before it is served: two lanes that
// could be told apart by their facts would give the assignment away.
#include <optional>
#include <string>

#include "session/session.h"

namespace qm {

// The refusal message of the first failing check on lanes A and B (as already
// assigned), or nothing when the pair may be compared blind.
std::optional<std::string> blindRefusal(const CandidateFacts& a, const CandidateFacts& b);

}  // namespace qm
