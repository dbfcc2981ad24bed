#include "record/record.h"
// FIXME: placeholder until this module is implemented.
namespace qm {
int RecordError::status() const { return 500; }
std::expected<RecordSink, std::string> createRecordSink(RecordDestination, std::chrono::system_clock::time_point) { return std::unexpected(std::string("not implemented")); }
std::expected<Conclusion, RecordError> concludeRecord(const std::string&, const Session&, RecordSink&) { return std::unexpected(RecordError{RecordError::Kind::WriteFailed, "not implemented"}); }
Json conclusionResponse(const Conclusion&) { return Json::object(); }
RunOutcome runOutcomeFor(const Conclusion&) { return {}; }
std::optional<std::string> schemaErrors(const RecordSink&, const Json&) { return std::nullopt; }
}  // namespace qm
