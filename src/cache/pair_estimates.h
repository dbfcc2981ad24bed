#pragma once
// The pair estimates the cache keeps. One entry serves both readings of a
// pair: it is kept in the facts of the content whose digest sorts first, and
// read the other way round its lag changes sign.
#include <map>
#include <optional>
#include <string>

#include "cache/facts_file.h"
#include "cache/proxy_cache.h"

namespace qm {

// Entries to keep, by the holding content's digest, then the other's.
using PairAdditions = std::map<std::string, std::map<std::string, CachedAlignment>>;

// The cached estimate of `lane` against `reference` (content digests) among
// the facts of `holders` (by digest), if any.
std::optional<CachedAlignment> cachedPair(const std::map<std::string, LaneFacts>& holders, const std::string& lane,
                                          const std::string& reference);

// Adds the estimate of `lane` against `reference` to `additions`, kept the
// way cachedPair reads it.
void addPair(PairAdditions& additions, const std::string& lane, const std::string& reference, CachedAlignment entry);

// Adds new pair estimates to the facts of the contents that keep them. Best
// effort, like the facts themselves: without them the next launch decodes.
void keepPairs(const ProxyCache& cache, const PairAdditions& additions);

}  // namespace qm
