/*
 * Returns the message of the first check two lanes fail, in a fixed order: identical sha256, then
 * sample rate, channel count and duration. Every message starts with both paths, lane A's first.
 */
#include "session/blind_checks.h"

#include <cstdio>

#include "session/session.h"

namespace qm {
namespace {

// Fixed three decimals, so 48001 frames at 48000 Hz prints as 1000.021.
std::string threeDecimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}

}  // namespace

std::optional<std::string> blindRefusal(const CandidateFacts& a, const CandidateFacts& b) {
  const std::string prefix = "cannot blind-compare " + a.path + " and " + b.path + ": ";
  // This is checked first, so identical content is reported even when every other fact also
  // differs.
  if (a.sha256 == b.sha256) return prefix + "identical audio content (sha256 " + a.sha256 + ")";
  if (a.sample_rate != b.sample_rate)
    return prefix + "sample-rate mismatch (" + std::to_string(a.sample_rate) + " Hz vs " +
           std::to_string(b.sample_rate) + " Hz)";
  if (a.channels != b.channels)
    return prefix + "channel-count mismatch (" + std::to_string(a.channels) + " vs " +
           std::to_string(b.channels) + ")";
  if (durationMismatch(a, b))
    return prefix + "duration mismatch (" + threeDecimals(a.durationMs()) + " ms vs " +
           threeDecimals(b.durationMs()) + " ms; " + std::to_string(a.frames) + " frames vs " +
           std::to_string(b.frames) + " frames)";
  return std::nullopt;
}

}  // namespace qm
