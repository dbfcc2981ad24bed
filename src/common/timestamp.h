#pragma once
#include <chrono>
#include <string>

namespace qm {
// A UTC instant to the whole second: "2026-12-14T09:35:07Z".
std::string utcTimestamp(std::chrono::system_clock::time_point when);
}  // namespace qm
