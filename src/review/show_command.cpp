// `show RECORD|DIR`: one record's summary, or a directory's records listed.
#include <system_error>

#include "record/record.h"
#include "record/schema_validator.h"
#include "review/record_input.h"
#include "review/record_listing.h"
#include "review/record_summary.h"
#include "review/review.h"

namespace qm {

ReviewOutput showRecords(const ShowRequest& request) {
  // The schema is compiled on each call, and its id is passed on to both readRecordFile and
  // listRecords.
  auto validator = RecordValidator::compile(embeddedRecordSchema());
  if (!validator) return ReviewOutput{1, {}, {validator.error()}};
  std::error_code error;
  // If is_directory fails, it yields false, so the target is read as a single record and that read
  // reports the failure.
  if (std::filesystem::is_directory(request.target, error))
    return listRecords(request.target, (*validator)->id(), request.markdown ? Colour::Off : request.colour);
  auto record = readRecordFile(request.target, (*validator)->id());
  if (!record) return ReviewOutput{1, {}, {record.error().message}};
  const RecordSummary summary = summarizeRecord(*record);
  return ReviewOutput{0, request.markdown ? summaryMarkdown(summary) : summaryText(summary, request.colour), {}};
}

}  // namespace qm
