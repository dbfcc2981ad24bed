#pragma once
// What the cache remembers about one file content beside its proxy:
// "{sha256}.facts.json". With it a later launch of the same content needs the
// digest and nothing else: no decode, no loudness pass.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "intake/intake.h"
#include "session/alignment.h"

namespace qm {

// The alignment of this content (as the lane) against another (as the
// reference), as estimated from the two contents alone.
struct CachedAlignment {
  std::optional<AlignmentUnclear> unclear;
  std::int64_t lag_samples = 0;
  int polarity = 1;
  double correlation = 0;
  bool operator==(const CachedAlignment&) const = default;
};

// At most this many pairs are kept per content; a further pair displaces one.
constexpr std::size_t kMaxCachedAlignments = 64;

// The facts decoding establishes for one content, and its loudness once some
// launch has measured it: a value (-infinity for no reading) or the reason the
// meter gave up.
struct LaneFacts {
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint32_t bits = 0;
  std::uint32_t layout = 0;
  ProxyKind proxy_kind = ProxyKind::Flac;
  std::optional<std::expected<double, std::string>> loudness;
  // By the other content's digest.
  std::map<std::string, CachedAlignment> alignment;

  double durationMs() const;
  bool operator==(const LaneFacts&) const = default;
};

// The facts of decoded audio (without loudness).
LaneFacts factsOf(const DecodedAudio& audio);

// "{sha256}.facts.json".
std::string factsFileName(const std::string& sha256);

// One compact JSON object, members in ascending order.
std::string serializeFacts(const std::string& sha256, const LaneFacts& facts);

// The facts in `text`, or why they cannot be trusted: not JSON, another
// content's digest, an unknown version or member, or values that contradict
// each other (a duration that is not frames / rate, a channel count that is
// not the layout's).
std::expected<LaneFacts, std::string> parseFacts(std::string_view text, const std::string& sha256);

// Reads the cache's facts for `sha256`. Only a regular file (symbolic links
// are not followed, FIFOs never block) of modest size is read. Failure: a
// reason text; the caller then decodes and writes the facts afresh.
std::expected<LaneFacts, std::string> readFactsFile(const ProxyCache& cache, const std::string& sha256);

// Writes the facts whole or not at all: an exclusive, non-following
// temporary "{name}.{pid}.tmp", fsync'd and renamed over the final name.
// A failure leaves no temporary behind and returns the OS error text.
std::expected<void, std::string> writeFactsFile(const ProxyCache& cache, const std::string& sha256,
                                                const LaneFacts& facts);

}  // namespace qm
