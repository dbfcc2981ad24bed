#include <ebur128.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/loudness_meter.h"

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

struct LoudnessMeter::State {
  Meter meter;
  std::size_t channels = 0;
  float scale = 0;
  // One chunk of kChunkFrames frames, filled as samples arrive; the meter
  // sees exactly the calls a single pass over the whole lane would make.
  std::vector<float> chunk;
  std::size_t filled = 0;
  std::optional<std::string> failure;

  void flush() {
    std::size_t frames = filled / channels;
    if (frames == 0 || failure) return;
    int status = ebur128_add_frames_float(meter.get(), chunk.data(), frames);
    if (status != EBUR128_SUCCESS) failure = "loudness measure: " + meterErrorText(status);
    std::size_t used = frames * channels;
    std::copy(chunk.begin() + static_cast<std::ptrdiff_t>(used), chunk.begin() + static_cast<std::ptrdiff_t>(filled),
              chunk.begin());
    filled -= used;
  }
};

LoudnessMeter::LoudnessMeter(std::uint16_t channels, std::uint32_t sample_rate, std::uint32_t layout,
                             std::uint32_t bits)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.channels = channels;
  if (channels == 0) {
    state.failure = "no channels";
    return;
  }
  state.meter.reset(ebur128_init(channels, sample_rate, EBUR128_MODE_I));
  if (!state.meter) {
    // libebur128 reports no reason; the usual one is an unsupported rate.
    state.failure = "loudness meter: cannot create a meter for " + std::to_string(channels) + " channels at " +
                    std::to_string(sample_rate) + " Hz";
    return;
  }
  std::uint32_t remaining = layout;
  for (std::size_t channel = 0; channel < channels; ++channel) {
    // Channel i takes the i-th lowest set bit; a layout with too few bits
    // cannot happen for decoded audio, but would measure as centre.
    int position = remaining == 0 ? 2 : std::countr_zero(remaining);
    remaining &= remaining == 0 ? 0 : remaining - 1;
    int role = roleOf(position);
    // A mono lane plays on both speakers, so it is heard, and measured, as
    // dual mono: both channels of the BS.1770 sum carry it (+3.01 dB on the
    // one-channel figure).
    if (channels == 1 && role != EBUR128_UNUSED) role = EBUR128_DUAL_MONO;
    int status = ebur128_set_channel(state.meter.get(), static_cast<unsigned>(channel), role);
    if (status != EBUR128_SUCCESS) {
      state.failure = "loudness channel map: " + meterErrorText(status);
      return;
    }
  }
  state.scale = 1.0f / static_cast<float>(std::uint32_t{1} << (std::clamp(bits, 1u, 32u) - 1));
  state.chunk.resize(kChunkFrames * channels);
}

LoudnessMeter::~LoudnessMeter() = default;
LoudnessMeter::LoudnessMeter(LoudnessMeter&&) noexcept = default;
LoudnessMeter& LoudnessMeter::operator=(LoudnessMeter&&) noexcept = default;

void LoudnessMeter::add(std::span<const std::int32_t> samples) {
  State& state = *state_;
  if (state.failure) return;
  while (!samples.empty()) {
    std::size_t take = std::min(samples.size(), state.chunk.size() - state.filled);
    float* out = state.chunk.data() + state.filled;
    for (std::size_t i = 0; i < take; ++i) out[i] = static_cast<float>(samples[i]) * state.scale;
    state.filled += take;
    samples = samples.subspan(take);
    if (state.filled == state.chunk.size()) state.flush();
    if (state.failure) return;
  }
}

std::expected<double, std::string> LoudnessMeter::finish() {
  State& state = *state_;
  if (!state.failure) state.flush();
  if (state.failure) return std::unexpected(*state.failure);
  double lufs = 0;
  int status = ebur128_loudness_global(state.meter.get(), &lufs);
  if (status != EBUR128_SUCCESS) return std::unexpected("loudness global: " + meterErrorText(status));
  // Below the absolute gate libebur128 answers -HUGE_VAL: "no reading", not a failure.
  return lufs;
}

}  // namespace qm
