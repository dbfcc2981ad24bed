// Times the record validation a conclusion and `verify` run, on records of
// many observations made here.
//   qm-record-bench OBSERVATIONS [runs] [dir]
// Two records: one the schema accepts, and one refused for its last
// observation's "at" (the slow case: every observation is checked, then the
// messages are gathered). Prints, one per line, the median CPU milliseconds
// of each and the microseconds per observation; with `dir`, writes the two
// records there as valid.json and refused.json for a reference validator.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "record/record.h"
#include "record/schema_validator.h"

namespace {

// CPU time of this thread: on a machine busy with other work it still says
// what the validation costs, which wall time would not.
double cpuMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

qm::Json recordOf(const std::string& schema_id, std::size_t observations) {
  qm::Json notes = qm::Json::array();
  for (std::size_t i = 0; i < observations; ++i) {
    notes.push_back({{"at", "2026-12-14T09:36:02.120Z"},
                     {"position_ms", i},
                     {"candidate", i % 2 == 0 ? "A" : "B"},
                     {"text", "note " + std::to_string(i)}});
  }
  return {
      {"schema", schema_id},
      {"id", "01ARYZ6S41TSV4RRFFQ69G5FAV"},
      {"created_at", "2026-12-14T09:35:07Z"},
      {"completed_at", "2026-12-14T09:41:12Z"},
      {"candidates",
       {{{"label", "A"}, {"path", "/music/a.flac"}, {"sha256", std::string(64, 'a')}, {"size", 1024}},
        {{"label", "B"}, {"path", "/music/b.wav"}, {"sha256", std::string(64, 'b')}, {"size", 2048}}}},
      {"mode", "ab"},
      {"playback", {{"loudness_match", {{"enabled", false}}}}},
      {"loops", qm::Json::array()},
      {"observations", std::move(notes)},
      {"result", {{"preference", "A"}, {"confidence", 4}}},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qm-record-bench OBSERVATIONS [runs] [dir]\n");
    return 2;
  }
  const std::size_t observations = std::stoul(argv[1]);
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 3;
  auto validator = qm::RecordValidator::compile(qm::embeddedRecordSchema());
  if (!validator) {
    std::fprintf(stderr, "%s\n", validator.error().c_str());
    return 1;
  }
  const qm::Json valid = recordOf((*validator)->id(), observations);
  qm::Json refused = valid;
  if (observations > 0) refused["observations"].back()["at"] = "yesterday";
  if (argc > 3) {
    std::ofstream(std::string(argv[3]) + "/valid.json") << valid.dump();
    std::ofstream(std::string(argv[3]) + "/refused.json") << refused.dump();
  }

  const auto time = [&](const qm::Json& record, bool expect_valid) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      const double start = cpuMilliseconds();
      const auto errors = (*validator)->errors(record);
      times.push_back(cpuMilliseconds() - start);
      if (errors.has_value() == expect_valid) {
        std::fprintf(stderr, "unexpected verdict: %s\n", errors.value_or("valid").c_str());
        std::exit(1);
      }
    }
    return median(times);
  };
  const double valid_ms = time(valid, true);
  const double refused_ms = time(refused, false);
  const double per = observations > 0 ? 1000.0 / static_cast<double>(observations) : 0;
  std::printf("valid_ms %.3f\nrefused_ms %.3f\nvalid_us_per_observation %.3f\nrefused_us_per_observation %.3f\n",
              valid_ms, refused_ms, valid_ms * per, refused_ms * per);
  return 0;
}
