/*
 * Stores each pair estimate once, in the facts of the content whose digest sorts first, and
 * negates the lag whenever the pair is added or read from the other side. addPair collects entries
 * per holder in memory, keepPairs merges them into the holders' facts files, and cachedPair looks
 * them up among facts already read.
 */
#include "cache/pair_estimates.h"

namespace qm {
namespace {

// Where the estimate of `lane` against `reference` is kept, and whether it
// is kept the other way round.
struct Orientation {
  // These are references to the caller's strings, so an Orientation is valid only while both
  // arguments of orient live.
  const std::string& holder;
  const std::string& other;
  bool reversed;
};

Orientation orient(const std::string& lane, const std::string& reference) {
  // Equal digests count as forward, so a content's pair with itself is kept as is. For example,
  // lane b… and reference a… give holder a…, other b…, reversed.
  const bool forward = lane <= reference;
  return {forward ? lane : reference, forward ? reference : lane, !forward};
}

CachedAlignment turned(CachedAlignment entry, bool reversed) {
  // A lag of 12 added reversed is stored as -12, and reading it reversed gives 12 back; polarity
  // and correlation do not change.
  if (reversed) entry.lag_samples = -entry.lag_samples;
  return entry;
}

}  // namespace

std::optional<CachedAlignment> cachedPair(const std::map<std::string, LaneFacts>& holders, const std::string& lane,
                                          const std::string& reference) {
  const Orientation where = orient(lane, reference);
  auto holder = holders.find(where.holder);
  if (holder == holders.end()) return std::nullopt;
  auto entry = holder->second.alignment.find(where.other);
  if (entry == holder->second.alignment.end()) return std::nullopt;
  return turned(entry->second, where.reversed);
}

void addPair(PairAdditions& additions, const std::string& lane, const std::string& reference, CachedAlignment entry) {
  const Orientation where = orient(lane, reference);
  additions[where.holder][where.other] = turned(entry, where.reversed);
}

void keepPairs(const ProxyCache& cache, const PairAdditions& additions) {
  for (const auto& [holder, entries] : additions) {
    auto facts = readFactsFile(cache, holder);
    // A holder whose facts cannot be read gets none of its pairs, since pairs are never written
    // without the rest of its facts.
    if (!facts) continue;
    const auto before = facts->alignment;
    for (const auto& [other, entry] : entries) facts->alignment.insert_or_assign(other, entry);
    // Full: older entries make way for this launch's.
    for (auto it = facts->alignment.begin(); facts->alignment.size() > kMaxCachedAlignments;) {
      if (entries.contains(it->first))
        ++it;
      else
        it = facts->alignment.erase(it);
    }
    // The file is written only when something changed, and a failed write is ignored, because the
    // next launch can estimate again.
    if (facts->alignment != before) (void)writeFactsFile(cache, holder, *facts);
  }
}

}  // namespace qm
