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

#include "audio/decoded_audio.h"
#include "cache/proxy_cache.h"
#include "analysis/alignment.h"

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

// The facts decoding establishes for one content, the identity of its proxy,
// and its loudness once some launch has measured it: a value (-infinity for no
// reading) or the reason the meter gave up.
struct LaneFacts {
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint32_t bits = 0;
  std::uint32_t layout = 0;
  ProxyKind proxy_kind = ProxyKind::Flac;
  ProxyIdentity proxy;
  std::optional<std::expected<double, std::string>> loudness;
  // By the other content's digest.
  std::map<std::string, CachedAlignment> alignment;

  double durationMs() const;
  bool operator==(const LaneFacts&) const = default;
};

// The facts of decoded audio (without loudness or proxy identity).
LaneFacts factsOf(const DecodedAudio& audio);

// Whether two facts describe the same decoded audio (frames, rate, channels,
// bits, layout), whatever else they hold.
bool sameAudio(const LaneFacts& a, const LaneFacts& b);

// "{sha256}.facts.json".
std::string factsFileName(const std::string& sha256);

// One compact JSON object, members in ascending order, the last of them
// "checksum": contentChecksum of the object without it.
std::string serializeFacts(const std::string& sha256, const LaneFacts& facts);

// HMAC-SHA-256 of `bytes` (for the facts, their canonical text: compact,
// sorted, without "checksum"), keyed by the content digest, in hexadecimal:
// what the cache's own files carry, so that one content's file is never taken
// for another's. A checksum, not a secret: it catches careless edits and
// damage on disk, not someone who means to forge the cache, which is trusted
// as the user's own files are.
std::string contentChecksum(const std::string& sha256, std::string_view bytes);

// The facts in `text`, or why they cannot be trusted: not JSON, a checksum
// that does not match, another content's digest, an unknown version or
// member, or values that contradict each other (a duration that is not
// frames / rate, a channel count that is not the layout's).
std::expected<LaneFacts, std::string> parseFacts(std::string_view text, const std::string& sha256);

// Reads the cache's facts for `sha256`. Only a regular file (symbolic links
// are not followed, FIFOs never block) of modest size is read. Failure: a
// reason text; the caller then decodes and writes the facts afresh.
std::expected<LaneFacts, std::string> readFactsFile(const ProxyCache& cache, const std::string& sha256);

// Writes the facts whole or not at all: an exclusive, non-following
// temporary "{name}.{pid}.tmp", fsync'd and renamed over the final name.
// Another launch may have written the file meanwhile, so it is read again just
// before: a loudness that `facts` lacks and pair estimates it does not hold
// are kept from it when it describes the same audio (this launch's own
// entries first when the pairs are too many). A failure leaves no temporary
// behind and returns the OS error text.
std::expected<void, std::string> writeFactsFile(const ProxyCache& cache, const std::string& sha256,
                                                const LaneFacts& facts);

// `facts` with what `current` holds and `facts` lacks, as writeFactsFile
// merges them.
LaneFacts mergeFacts(LaneFacts facts, const LaneFacts& current);

}  // namespace qm
