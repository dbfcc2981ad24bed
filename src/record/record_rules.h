#pragma once
// The rules a record of this program keeps beyond its schema, which knows
// neither a record's own labels nor which extensions this program writes.
// The conclusion refuses a submission that breaks one; `verify` reports it.
#include <optional>
#include <string>

#include "common/json_text.h"

namespace qm {

// The first rule `record` breaks, in words, or nullopt when it keeps them all:
// - "result.preference" is null or one of the candidates' labels;
// - each observation's "candidate" is one of the candidates' labels;
// - "ext" holds only "quellmark.abx" and "quellmark.alignment", the members
//   this program computes (the schema keeps "ext" open to other tools);
// - each alignment pair's "lane" and "reference" name a candidate or SRC.
// Meant for a record the schema accepts; a member of the wrong shape is the
// schema's to refuse and is passed over here.
std::optional<std::string> recordRuleViolation(const Json& record);

}  // namespace qm
