// Times the alignment estimate for two audio files, as the session makes it
// at load: both mono downmixes, then the (B, A) estimate.
//   qm-alignment-bench A B [runs]
// Prints the estimate and the median milliseconds of the downmixes and of the
// estimate, each on a line of its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "analysis/alignment.h"
#include "whole_lane.h"

namespace {

double milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qm-alignment-bench A B [runs]\n");
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::stoi(argv[3])) : 3;
  std::vector<qm::UninitialisedVector<std::int16_t>> mono;
  std::vector<std::uint32_t> rates;
  std::vector<double> downmix_ms;
  for (int i = 1; i <= 2; ++i) {
    auto audio = qm::decodeAudio(argv[i]);
    if (!audio) {
      std::fprintf(stderr, "cannot decode %s: %s\n", argv[i], audio.error().c_str());
      return 1;
    }
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      const auto start = std::chrono::steady_clock::now();
      auto downmix = qm::monoDownmix(*audio);
      times.push_back(milliseconds(std::chrono::steady_clock::now() - start));
      if (run == 0) mono.push_back(std::move(downmix));
    }
    downmix_ms.push_back(median(times));
    rates.push_back(audio->sample_rate);
  }
  std::vector<double> times;
  std::vector<qm::AlignmentEstimate> estimates;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    estimates = qm::estimateAlignments({{{"B", rates[1], mono[1]}, {"A", rates[0], mono[0]}}});
    times.push_back(milliseconds(std::chrono::steady_clock::now() - start));
  }
  std::printf("estimate %s\n", qm::compactJson(qm::alignmentJson(estimates)).c_str());
  std::printf("downmix_ms %.1f\n", downmix_ms[0] + downmix_ms[1]);
  std::printf("estimate_ms %.1f\n", median(times));
  return 0;
}
