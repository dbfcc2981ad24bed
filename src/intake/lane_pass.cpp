/*
 * Fans each decoded block out to whichever of the proxy writer, loudness meter, downmixer and MD5
 * were wanted, and counts frames along the way. begin must come before add, since every stage
 * except the proxy is built there from the format.
 */
#include "intake/lane_pass.h"

namespace qm {

LanePass::LanePass(const Wants& wants, const ProxyCache& cache, const std::string& sha256, WorkPool& pool,
                   LaneProgress* progress)
    : wants_(wants) {
  if (wants.proxy) proxy_.emplace(cache, sha256, pool, progress);
}

void LanePass::begin(const DecodedAudio& format, std::uint64_t expected_samples) {
  format_ = format;
  if (proxy_) proxy_->begin(format, expected_samples);
  if (wants_.loudness) meter_.emplace(format.channels, format.sample_rate, format.layout, format.bits);
  // The downmixer is sized in frames: 96000 interleaved stereo samples give 48000.
  if (wants_.downmix) downmix_.emplace(format.channels, format.channels == 0 ? 0 : expected_samples / format.channels);
  if (wants_.md5) md5_.emplace(format.bits);
}

void LanePass::add(std::span<const std::int32_t> samples) {
  frames_ += format_.channels == 0 ? 0 : samples.size() / format_.channels;
  if (proxy_) proxy_->add(samples);
  if (meter_) meter_->add(samples);
  if (downmix_) downmix_->add(samples);
  if (md5_) md5_->add(samples);
}

LaneFacts LanePass::facts() const {
  LaneFacts facts = factsOf(format_);
  facts.frames = frames_;
  return facts;
}

}  // namespace qm
