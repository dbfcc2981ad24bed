/*
 * Builds an alignment estimate for each lane pair. Cached results are used where present, and all
 * uncached pairs go to the estimator in one call. Results stay in pair order. Fresh results are
 * then added to the cache under both lanes' sha256.
 */
#include "intake/pair_estimates.h"

#include "cache/pair_estimates.h"

namespace qm {
namespace {

// The cache keeps only unclear, lag, polarity and correlation, so labels and rate come from the
// lanes' facts.
AlignmentEstimate fromCache(const CachedAlignment& cached, const CandidateFacts& lane, const CandidateFacts& reference) {
  AlignmentEstimate estimate;
  estimate.lane = lane.label;
  estimate.reference = reference.label;
  estimate.unclear = cached.unclear;
  // As the estimator leaves it: no rate when the rates differ.
  if (cached.unclear != AlignmentUnclear::RatesDiffer) estimate.sample_rate = lane.sample_rate;
  estimate.lag_samples = cached.lag_samples;
  estimate.polarity = cached.polarity;
  estimate.correlation = cached.correlation;
  return estimate;
}

CachedAlignment toCache(const AlignmentEstimate& estimate) {
  return {estimate.unclear, estimate.lag_samples, estimate.polarity, estimate.correlation};
}

}  // namespace

std::vector<AlignmentEstimate> estimatePairs(LoadedLanes& loaded, const std::vector<AlignmentPair>& pairs,
                                             const ProxyCache& cache) {
  const auto& lanes = loaded.lanes;
  const auto& cached = loaded.cached;
  std::vector<AlignmentEstimate> estimates(pairs.size());
  std::vector<std::pair<AlignmentLane, AlignmentLane>> fresh_pairs;
  std::vector<std::size_t> fresh_index;
  const auto alignmentLane = [&](std::size_t i) {
    const CandidateFacts& facts = lanes[i].facts;
    return AlignmentLane{facts.label, facts.sample_rate, loaded.downmixes[i], facts.sha256};
  };
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // `cached` is indexed by pair, not by lane, so it must follow the order of `pairs`.
    if (cached[i]) {
      estimates[i] = fromCache(*cached[i], lanes[pairs[i].lane].facts, lanes[pairs[i].reference].facts);
    } else {
      fresh_pairs.emplace_back(alignmentLane(pairs[i].lane), alignmentLane(pairs[i].reference));
      fresh_index.push_back(i);
    }
  }
  // Every uncached pair is estimated together; fresh[k] belongs to pair fresh_index[k].
  const auto fresh = estimateAlignments(fresh_pairs);
  fresh_pairs.clear();
  // The downmixes serve only the estimator call above, so each is swapped with an empty vector.
  for (auto& downmix : loaded.downmixes) UninitialisedVector<std::int16_t>().swap(downmix);

  PairAdditions additions;
  for (std::size_t k = 0; k < fresh.size(); ++k) {
    const std::size_t i = fresh_index[k];
    estimates[i] = fresh[k];
    addPair(additions, lanes[pairs[i].lane].facts.sha256, lanes[pairs[i].reference].facts.sha256, toCache(fresh[k]));
  }
  keepPairs(cache, additions);
  return estimates;
}


}  // namespace qm
