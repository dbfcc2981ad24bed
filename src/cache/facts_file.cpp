/*
 * Keeps what was learned about one decoded lane in a small JSON file named after the content's
 * SHA-256. That covers its frames, rate, channels, bits, layout and proxy identity, its loudness,
 * and its alignment estimates against other lanes. serializeFacts writes compact JSON whose
 * checksum member is an HMAC-SHA256 of the rest, keyed by that digest. parseFacts recomputes the
 * checksum before believing any member, then refuses unknown members, another version, another
 * digest and any combination a decoder could not produce. writeFactsFile rereads the current file
 * and merges it into the new facts before replacing it through a temporary, and contentChecksum
 * also seals the block checksums file.
 */
#include "cache/facts_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <limits>
#include <set>

#include "common/file_io.h"
#include "common/os_random.h"
#include "common/json_text.h"
#include "common/text.h"
#include "cache/proxy_names.h"

namespace qm {
namespace {

// Raised whenever the meaning of a member changes, so that facts written by
// an older build are decoded afresh rather than trusted. 2: the alignment
// estimate searches past its bounds and measures its peak's lobe, a mono
// lane's loudness is that of dual mono, the proxy's identity is recorded and
// the file carries a checksum.
constexpr int kFactsVersion = 2;

// A facts file is a few hundred bytes; anything much larger is not ours.
constexpr std::size_t kMaxFactsBytes = 64 * 1024;

// Our own files nest three levels; refuse deeper text before building a tree.
constexpr std::size_t kMaxFactsNesting = 4;

// Any kind other than Flac is named "wav".
const char* kindName(ProxyKind kind) { return kind == ProxyKind::Flac ? "flac" : "wav"; }

template <typename T>
std::optional<T> unsignedMember(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  auto value = it->get<std::uint64_t>();
  if (value > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(value);
}

// Three outcomes: the outer error for a malformed member, nullopt when loudness is absent, and
// otherwise the stored result. That result is itself either a value or the error text recorded
// when loudness was measured.
std::expected<std::optional<std::expected<double, std::string>>, std::string> parseLoudness(const Json& object) {
  auto it = object.find("loudness");
  if (it == object.end()) return std::nullopt;
  const Json& loudness = *it;
  // The object must have exactly one member, lufs or error.
  if (!loudness.is_object() || loudness.size() != 1) return std::unexpected(std::string("malformed loudness"));
  if (auto lufs = loudness.find("lufs"); lufs != loudness.end()) {
    // A null lufs, which serializeFacts can write in place of the value, is read back as negative
    // infinity.
    if (lufs->is_null()) return std::expected<double, std::string>(-std::numeric_limits<double>::infinity());
    // Any other type, such as a string or a boolean, is malformed.
    if (!lufs->is_number()) return std::unexpected(std::string("malformed loudness"));
    return std::expected<double, std::string>(lufs->get<double>());
  }
  // An error member that is not a string falls through to malformed.
  if (auto error = loudness.find("error"); error != loudness.end() && error->is_string())
    return std::expected<double, std::string>(std::unexpected(error->get<std::string>()));
  return std::unexpected(std::string("malformed loudness"));
}

// Lowercase digits only, so an uppercase digest is refused.
bool isHex(const std::string& text, std::size_t digits) {
  return text.size() == digits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool isDigest(const std::string& text) { return isHex(text, 64); }

// Bytes of a WAV proxy's data chunk for these facts; nullopt past what its
// 32-bit chunk size can hold.
std::optional<std::uint64_t> wavDataBytes(const LaneFacts& facts) {
  const std::uint64_t width = facts.bits / 8;
  // The division keeps the product within 32 bits without computing it first: 2 channels of 24
  // bits allow at most 4294967295 / 2 / 3 = 715827882 frames. Zero channels, or bits below 8, give
  // nullopt instead of a division by zero.
  if (facts.channels == 0 || width == 0 || facts.frames > 0xFFFFFFFFULL / facts.channels / width) return std::nullopt;
  return facts.frames * facts.channels * width;
}

// The inverse of unclearReason over its four reasons; any other text gives nullopt.
std::optional<AlignmentUnclear> unclearNamed(const std::string& name) {
  for (auto reason : {AlignmentUnclear::Uncorrelated, AlignmentUnclear::Periodic, AlignmentUnclear::RatesDiffer,
                      AlignmentUnclear::BeyondRange})
    if (name == unclearReason(reason)) return reason;
  return std::nullopt;
}

Json alignmentEntryJson(const CachedAlignment& entry) {
  // An unclear entry carries only its reason, never a lag, polarity or correlation.
  if (entry.unclear) return {{"unclear", unclearReason(*entry.unclear)}};
  return {{"correlation", entry.correlation}, {"lag_samples", entry.lag_samples}, {"polarity", entry.polarity}};
}

std::expected<CachedAlignment, std::string> parseAlignmentEntry(const Json& entry, std::uint32_t sample_rate) {
  const auto malformed = [] { return std::unexpected(std::string("malformed alignment")); };
  if (!entry.is_object()) return malformed();
  CachedAlignment cached;
  if (auto unclear = entry.find("unclear"); unclear != entry.end()) {
    // An unclear entry may have no other members.
    if (entry.size() != 1 || !unclear->is_string()) return malformed();
    cached.unclear = unclearNamed(unclear->get<std::string>());
    if (!cached.unclear) return malformed();
    return cached;
  }
  auto lag = entry.find("lag_samples");
  auto polarity = entry.find("polarity");
  auto correlation = entry.find("correlation");
  // Exactly these three members are allowed, with integers for lag and polarity.
  if (entry.size() != 3 || lag == entry.end() || !lag->is_number_integer() || polarity == entry.end() ||
      !polarity->is_number_integer() || correlation == entry.end() || !correlation->is_number())
    return malformed();
  // Integers beyond int64 would wrap on conversion into a plausible value.
  if ((lag->is_number_unsigned() && lag->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) ||
      (polarity->is_number_unsigned() && polarity->get<std::uint64_t>() > 1))
    return malformed();
  cached.lag_samples = lag->get<std::int64_t>();
  // Positive polarities were capped at 1 just above, so this conversion keeps the value; negative
  // ones fit int64 as they are.
  const auto sign = polarity->get<std::int64_t>();
  cached.correlation = correlation->get<double>();
  // The lag may lie at most the search window away from zero on either side:
  // kAlignmentSearchSeconds times this lane's rate, in samples.
  const std::int64_t max_lag = kAlignmentSearchSeconds * static_cast<std::int64_t>(sample_rate);
  // A normalised correlation is at most 1; rounding may add an ulp or two.
  if (cached.lag_samples < -max_lag || cached.lag_samples > max_lag || (sign != 1 && sign != -1) ||
      !std::isfinite(cached.correlation) || cached.correlation < 0.0 || cached.correlation > 1.0 + 1e-9)
    return malformed();
  cached.polarity = static_cast<int>(sign);
  return cached;
}

}  // namespace

double LaneFacts::durationMs() const {
  // Duration from frames and rate; this is the computation parseFacts checks duration_ms against.
  return framesToMs(static_cast<double>(frames), sample_rate);
}

LaneFacts factsOf(const DecodedAudio& audio) {
  LaneFacts facts;
  // Interleaved samples divided by channels; zero channels give zero frames instead of a division
  // by zero.
  facts.frames = audio.channels == 0 ? 0 : audio.samples.size() / audio.channels;
  facts.sample_rate = audio.sample_rate;
  facts.channels = audio.channels;
  facts.bits = audio.bits;
  facts.layout = audio.layout;
  // The proxy kind follows from the channel count alone, and parseFacts derives it the same way.
  facts.proxy_kind = proxyKindFor(audio.channels);
  return facts;
}

// Compares only the audio's shape; proxy identity, loudness and alignments are left out.
bool sameAudio(const LaneFacts& a, const LaneFacts& b) {
  return a.frames == b.frames && a.sample_rate == b.sample_rate && a.channels == b.channels && a.bits == b.bits &&
         a.layout == b.layout;
}

std::string factsFileName(const std::string& sha256) { return sha256 + ".facts.json"; }

std::string serializeFacts(const std::string& sha256, const LaneFacts& facts) {
  Json object = Json::object();
  object["bits"] = facts.bits;
  object["channels"] = facts.channels;
  object["duration_ms"] = facts.durationMs();
  object["frames"] = facts.frames;
  object["layout"] = facts.layout;
  object["proxy"] = kindName(facts.proxy_kind);
  object["proxy_bytes"] = facts.proxy.bytes;
  // A FLAC proxy is identified by its MD5 and a WAV proxy by its data chunk size; parseFacts
  // refuses a file that holds the other kind's member.
  if (facts.proxy_kind == ProxyKind::Flac)
    object["proxy_md5"] = facts.proxy.md5;
  else
    object["proxy_data_bytes"] = facts.proxy.data_bytes;
  object["sample_rate"] = facts.sample_rate;
  object["sha256"] = sha256;
  object["version"] = kFactsVersion;
  // Loudness is written only when it was measured: a value under lufs, or the failure's text under
  // error.
  if (facts.loudness) {
    if (facts.loudness->has_value()) {
      object["loudness"] = {{"lufs", finiteOr(**facts.loudness, nullptr)}};
    } else {
      object["loudness"] = {{"error", facts.loudness->error()}};
    }
  }
  // There is no alignment member at all when the map is empty.
  if (!facts.alignment.empty()) {
    Json alignment = Json::object();
    for (const auto& [digest, entry] : facts.alignment) alignment[digest] = alignmentEntryJson(entry);
    object["alignment"] = std::move(alignment);
  }
  // The checksum is taken over the compact text of every other member and then added as one more.
  // parseFacts erases it and recompacts, so both sides must print the object identically.
  object["checksum"] = contentChecksum(sha256, compactJson(object));
  return compactJson(object) + "\n";
}

std::string contentChecksum(const std::string& sha256, std::string_view bytes) {
  // The key is the hex digest text itself, used as it is rather than hashed again.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // On HMAC failure this returns empty, and both parsers refuse an empty expected checksum.
  if (HMAC(EVP_sha256(), sha256.data(), static_cast<int>(sha256.size()),
           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), mac, &length) == nullptr)
    return {};
  // The 32 bytes of SHA-256 become 64 hex digits, the trailer length the block checksums file
  // expects.
  return toHex(std::string_view(reinterpret_cast<const char*>(mac), length));
}

std::expected<LaneFacts, std::string> parseFacts(std::string_view text, const std::string& sha256) {
  // Cheap bounds are checked before parsing, first size and then nesting, so deep or huge text
  // never builds a tree.
  if (text.size() > kMaxFactsBytes) return std::unexpected(std::string("too large"));
  if (nestsDeeperThan(text, kMaxFactsNesting)) return std::unexpected(std::string("nested too deeply"));
  // With no callback and no exceptions, bad JSON comes back as a discarded value.
  Json object = Json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::unexpected(std::string("not a JSON object"));

  // The checksum first: whatever else the text says is not believed unless
  // it is what this program wrote.
  auto checksum = object.find("checksum");
  if (checksum == object.end() || !checksum->is_string()) return std::unexpected(std::string("no checksum"));
  const std::string claimed = checksum->get<std::string>();
  // The checksum member is erased before recomputing, because it was absent when the checksum was
  // made.
  object.erase("checksum");
  const std::string expected = contentChecksum(sha256, compactJson(object));
  if (expected.empty() || claimed != expected) return std::unexpected(std::string("checksum mismatch"));

  static const std::set<std::string> kMembers = {
      "alignment",   "bits",      "channels",         "duration_ms", "frames",      "layout", "loudness",
      "proxy",       "proxy_bytes", "proxy_data_bytes", "proxy_md5",   "sample_rate", "sha256", "version"};
  // Even a correctly sealed file is refused if it has a member this version does not know.
  for (auto it = object.begin(); it != object.end(); ++it)
    if (!kMembers.contains(it.key())) return std::unexpected("unknown member " + it.key());

  auto version = unsignedMember<int>(object, "version");
  if (!version || *version != kFactsVersion) return std::unexpected(std::string("unknown version"));
  auto digest = object.find("sha256");
  // The file must name this very content, besides being keyed by it.
  if (digest == object.end() || !digest->is_string() || digest->get_ref<const std::string&>() != sha256)
    return std::unexpected(std::string("facts of another content"));

  LaneFacts facts;
  auto frames = unsignedMember<std::uint64_t>(object, "frames");
  auto rate = unsignedMember<std::uint32_t>(object, "sample_rate");
  auto channels = unsignedMember<std::uint16_t>(object, "channels");
  auto bits = unsignedMember<std::uint32_t>(object, "bits");
  auto layout = unsignedMember<std::uint32_t>(object, "layout");
  auto proxy = object.find("proxy");
  auto duration = object.find("duration_ms");
  if (!frames || !rate || !channels || !bits || !layout || proxy == object.end() || !proxy->is_string() ||
      duration == object.end() || !duration->is_number())
    return std::unexpected(std::string("missing or mistyped member"));
  facts.frames = *frames;
  facts.sample_rate = *rate;
  facts.channels = *channels;
  facts.bits = *bits;
  facts.layout = *layout;
  // The kind is taken from channels, not from the proxy member, which must then agree with it.
  facts.proxy_kind = proxyKindFor(facts.channels);

  // What a decoder can have produced: a known rate, channels that are the
  // layout's positions, 8 to 24 bits, and the proxy kind the channels call for.
  if (facts.sample_rate == 0 || facts.channels == 0 || std::popcount(facts.layout) != facts.channels ||
      facts.bits < 8 || facts.bits > 24 || proxy->get_ref<const std::string&>() != kindName(facts.proxy_kind) ||
      duration->get<double>() != facts.durationMs())
    return std::unexpected(std::string("contradictory facts"));

  // The proxy's identity, in the members its kind has.
  auto proxy_bytes = unsignedMember<std::uint64_t>(object, "proxy_bytes");
  if (!proxy_bytes) return std::unexpected(std::string("missing or mistyped member"));
  facts.proxy.bytes = *proxy_bytes;
  if (facts.proxy_kind == ProxyKind::Flac) {
    auto md5 = object.find("proxy_md5");
    // A FLAC identity is a 32-digit lowercase MD5 and may not come with a data size.
    if (md5 == object.end() || !md5->is_string() || !isHex(md5->get<std::string>(), 32) ||
        object.contains("proxy_data_bytes"))
      return std::unexpected(std::string("malformed proxy identity"));
    facts.proxy.md5 = md5->get<std::string>();
  } else {
    auto data_bytes = unsignedMember<std::uint64_t>(object, "proxy_data_bytes");
    // The data size must be exactly what frames, channels and bits give: 1000 frames of 2 channels
    // of 16 bits must record 4000. A nullopt from wavDataBytes, for sizes past 32 bits, never
    // equals a value.
    if (!data_bytes || object.contains("proxy_md5") || *data_bytes != wavDataBytes(facts))
      return std::unexpected(std::string("malformed proxy identity"));
    facts.proxy.data_bytes = *data_bytes;
  }

  auto loudness = parseLoudness(object);
  if (!loudness) return std::unexpected(loudness.error());
  // Absent loudness stays absent, and mergeFacts may later fill it from the file on disk.
  facts.loudness = std::move(*loudness);

  if (auto alignment = object.find("alignment"); alignment != object.end()) {
    // No more entries than kMaxCachedAlignments, the same cap mergeFacts keeps.
    if (!alignment->is_object() || alignment->size() > kMaxCachedAlignments)
      return std::unexpected(std::string("malformed alignment"));
    for (auto it = alignment->begin(); it != alignment->end(); ++it) {
      // Keys are other lanes' digests, 64 lowercase hex digits.
      if (!isDigest(it.key())) return std::unexpected(std::string("malformed alignment"));
      // The lag bound depends on this lane's rate, which is why the rate was parsed first.
      auto entry = parseAlignmentEntry(it.value(), facts.sample_rate);
      if (!entry) return std::unexpected(entry.error());
      facts.alignment.emplace(it.key(), *entry);
    }
  }
  return facts;
}

std::expected<LaneFacts, std::string> readFactsFile(const ProxyCache& cache, const std::string& sha256) {
  const auto path = cache.dir / factsFileName(sha256);
  auto file = openRegularFile(path);
  if (!file) return std::unexpected(file.error().message());
  // This size comes from the open file; the read below still allows for the file growing
  // afterwards.
  if (file->size() > kMaxFactsBytes) return std::unexpected(std::string("too large"));
  // One byte more than the limit shows a file that grew after the fstat.
  std::string text(kMaxFactsBytes + 1, '\0');
  std::size_t filled = 0;
  std::optional<std::string> failure;
  // Reads until the buffer is full or the file ends, retrying reads interrupted by a signal.
  while (filled < text.size()) {
    ssize_t n = ::read(file->fd(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = osErrorText(errno);
      break;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // A file that grew past the limit leaves kMaxFactsBytes + 1 bytes, which parseFacts refuses as
  // too large.
  text.resize(filled);
  if (failure) return std::unexpected(*failure);
  return parseFacts(text, sha256);
}

LaneFacts mergeFacts(LaneFacts facts, const LaneFacts& current) {
  // Facts about other audio replace the file's facts wholesale, without merging.
  if (!sameAudio(facts, current)) return facts;
  // The new facts win wherever both have a value; only missing loudness and missing alignment
  // pairs come from the file.
  if (!facts.loudness) facts.loudness = current.loudness;
  for (const auto& [other, entry] : current.alignment) {
    // Entries already in facts are all kept; those from the file fill in only up to
    // kMaxCachedAlignments.
    if (facts.alignment.size() >= kMaxCachedAlignments) break;
    facts.alignment.try_emplace(other, entry);
  }
  return facts;
}

std::expected<void, std::string> writeFactsFile(const ProxyCache& cache, const std::string& sha256,
                                                const LaneFacts& facts) {
  const std::string name = factsFileName(sha256);
  // Read again as late as possible: a concurrent launch's loudness or pair
  // estimates, written while this one decoded, are not lost. (Without a lock
  // a write in the few microseconds between this read and the rename can
  // still be overtaken.)
  auto current = readFactsFile(cache, sha256);
  // Any failure to read, such as a missing file, a checksum mismatch or another version, just
  // means the new facts are written alone.
  const std::string text = serializeFacts(sha256, current ? mergeFacts(facts, *current) : facts);
  return writeThroughTemporary(cache.dir / proxyTemporaryName(name, ::getpid()), cache.dir / name,
                               [&text](int fd) -> std::expected<void, std::string> {
                                 // writeAll's error is turned into text with osErrorText, as the
                                 // read path does with errno.
                                 if (auto all = writeAll(fd, text); !all) return std::unexpected(osErrorText(all.error()));
                                 return {};
                               });
}

}  // namespace qm
