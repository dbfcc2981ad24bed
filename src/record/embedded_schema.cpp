/*
 * Public accessor that forwards to embedded::recordSchema unchanged.
 */
#include "record/record.h"

namespace qm {
namespace embedded {
std::string_view recordSchema();
}
std::string_view embeddedRecordSchema() { return embedded::recordSchema(); }
}  // namespace qm
