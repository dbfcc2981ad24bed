#include <ebur128.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "session/session.h"

namespace qm {
namespace {

// Frames per meter call: the float buffer holds one chunk, never the whole lane.
constexpr std::size_t kChunkFrames = 16384;

// Layout bit positions (WAVE_FORMAT_EXTENSIBLE order, then the extra ones).
constexpr int kLowFrequency = 3;
constexpr int kSecondLowFrequency = 25;

// ITU-R BS.1770 role of one speaker position. libebur128 weights +-110 deg and
// +-90 deg (and +-60 deg) by 1.41 and every other measured role by 1.0.
int roleOf(int position) {
  switch (position) {
    case 0: return EBUR128_LEFT;
    case 1: return EBUR128_RIGHT;
    case 2: return EBUR128_CENTER;
    case kLowFrequency: return EBUR128_UNUSED;
    case 4: return EBUR128_LEFT_SURROUND;
    case 5: return EBUR128_RIGHT_SURROUND;
    case 6: return EBUR128_MpSC;
    case 7: return EBUR128_MmSC;
    case 8: return EBUR128_Mp180;
    case 9: return EBUR128_Mp090;
    case 10: return EBUR128_Mm090;
    case kSecondLowFrequency: return EBUR128_UNUSED;
    default: return EBUR128_CENTER;  // top, rear-of-centre, wide and high positions
  }
}

std::string meterErrorText(int code) {
  switch (code) {
    case EBUR128_ERROR_NOMEM: return "out of memory";
    case EBUR128_ERROR_INVALID_MODE: return "invalid mode";
    case EBUR128_ERROR_INVALID_CHANNEL_INDEX: return "invalid channel index";
    case EBUR128_ERROR_NO_CHANGE: return "no change";
    default: return "error " + std::to_string(code);
  }
}

struct MeterDeleter {
  void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using Meter = std::unique_ptr<ebur128_state, MeterDeleter>;

}  // namespace

std::expected<double, std::string> measureIntegratedLoudness(const DecodedAudio& audio) {
  const std::size_t channels = audio.channels;
  if (channels == 0) return std::unexpected(std::string("no channels"));

  Meter meter(ebur128_init(static_cast<unsigned>(channels), audio.sample_rate, EBUR128_MODE_I));
  if (!meter) {
    // libebur128 reports no reason; the usual one is an unsupported rate.
    return std::unexpected("loudness meter: cannot create a meter for " +
                           std::to_string(channels) + " channels at " +
                           std::to_string(audio.sample_rate) + " Hz");
  }

  std::uint32_t remaining = audio.layout;
  for (std::size_t channel = 0; channel < channels; ++channel) {
    // Channel i takes the i-th lowest set bit; a layout with too few bits
    // cannot happen for decoded audio, but would measure as centre.
    int position = remaining == 0 ? 2 : std::countr_zero(remaining);
    remaining &= remaining == 0 ? 0 : remaining - 1;
    int status = ebur128_set_channel(meter.get(), static_cast<unsigned>(channel), roleOf(position));
    if (status != EBUR128_SUCCESS)
      return std::unexpected("loudness channel map: " + meterErrorText(status));
  }

  const float scale = 1.0f / static_cast<float>(std::uint32_t{1} << (std::clamp(audio.bits, 1u, 32u) - 1));
  const std::size_t total_frames = audio.samples.size() / channels;
  std::vector<float> chunk(std::min(total_frames, kChunkFrames) * channels);
  for (std::size_t frame = 0; frame < total_frames; frame += kChunkFrames) {
    std::size_t frames = std::min(kChunkFrames, total_frames - frame);
    const std::int32_t* source = audio.samples.data() + frame * channels;
    for (std::size_t i = 0; i < frames * channels; ++i) chunk[i] = static_cast<float>(source[i]) * scale;
    int status = ebur128_add_frames_float(meter.get(), chunk.data(), frames);
    if (status != EBUR128_SUCCESS) return std::unexpected("loudness measure: " + meterErrorText(status));
  }

  double lufs = 0;
  int status = ebur128_loudness_global(meter.get(), &lufs);
  if (status != EBUR128_SUCCESS) return std::unexpected("loudness global: " + meterErrorText(status));
  // Below the absolute gate libebur128 answers -HUGE_VAL: "no reading", not a failure.
  return lufs;
}

LoudnessMatch computeLoudnessMatch(double a_lufs, double b_lufs, std::optional<double> src_lufs) {
  double reference = std::numeric_limits<double>::infinity();
  for (double lufs : {a_lufs, b_lufs, src_lufs.value_or(std::numeric_limits<double>::infinity())})
    if (std::isfinite(lufs)) reference = std::min(reference, lufs);

  const auto lane = [&](double lufs) {
    double gain = 0.0;
    if (std::isfinite(lufs) && std::isfinite(reference)) gain = std::min(reference - lufs, 0.0);
    return LaneLoudness{lufs, gain};
  };

  LoudnessMatch match;
  match.enabled = true;
  match.a = lane(a_lufs);
  match.b = lane(b_lufs);
  if (src_lufs) match.src = lane(*src_lufs);
  return match;
}

}  // namespace qm
