#include "record/record.h"
// FIXME: placeholder until this module is implemented.
namespace qm {
Registration registerRecord(const std::filesystem::path&, const std::filesystem::path&) { return {}; }
}  // namespace qm
