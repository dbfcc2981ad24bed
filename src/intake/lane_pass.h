#pragma once
// One decoding pass over a lane, feeding every stage that wants its samples.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "analysis/alignment.h"
#include "analysis/loudness_meter.h"
#include "audio/decoded_audio.h"
#include "audio/flac_encoder.h"
#include "audio/load_progress.h"
#include "cache/facts_file.h"
#include "cache/proxy_store.h"
#include "common/work_pool.h"

namespace qm {

// What one decoding pass over a lane feeds, each only when wanted: its
// proxy, its loudness, its alignment downmix and the MD5 that vouches for a
// cached proxy. Everything is fed block by block, so no stage holds the
// lane's samples.
class LanePass final : public SampleSink {
 public:
  struct Wants {
    bool proxy = false;
    bool loudness = false;
    bool downmix = false;
    bool md5 = false;
  };

  LanePass(const Wants& wants, const ProxyCache& cache, const std::string& sha256, WorkPool& pool,
           LaneProgress* progress);

  void begin(const DecodedAudio& format, std::uint64_t expected_samples) override;
  void add(std::span<const std::int32_t> samples) override;

  // The decoded audio's facts (without loudness or proxy identity).
  LaneFacts facts() const;
  std::optional<ProxyWriter>& proxy() { return proxy_; }
  std::optional<LoudnessMeter>& meter() { return meter_; }
  std::optional<MonoDownmixer>& downmix() { return downmix_; }
  std::optional<SamplesMd5>& md5() { return md5_; }

 private:
  Wants wants_;
  DecodedAudio format_;
  std::uint64_t frames_ = 0;
  std::optional<ProxyWriter> proxy_;
  std::optional<LoudnessMeter> meter_;
  std::optional<MonoDownmixer> downmix_;
  std::optional<SamplesMd5> md5_;
};

}  // namespace qm
