#pragma once
// The comparison session: lanes A, B and optional SRC, loudness match, audio
// routes and blindness. Built once at launch and read-only afterwards.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/alignment.h"
#include "cache/proxy_cache.h"
#include "common/json_text.h"

namespace qm {

// One lane's input: a file path plus, in project mode, what the manifest says.
struct LaneSpec {
  std::filesystem::path path;  // raw bytes, never required to be UTF-8
  std::optional<std::string> expected_sha256;
  std::optional<std::string> asset;
  std::optional<std::string> project;
};

struct CandidateFacts {
  std::string name;
  std::string path;
  std::string sha256;
  std::string audio_id;
  std::optional<std::string> asset;
  std::optional<std::string> project;
  std::string label;  // "A", "B" or "SRC"
  std::uint64_t size = 0;
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  // frames * 1000 / sample_rate in double precision; 0 when the rate is 0.
  double durationMs() const;
};

// The proxy served for each lane, by the lane's audio identifier.
using AudioRoutes = std::unordered_map<std::string, PlaybackProxy>;

enum class LoudnessMatching { Off, On };
enum class Blindness { Open, Blind };

struct LaneLoudness {
  double measured_lufs = 0;  // -infinity when the lane fell below the gate
  double gain_db = 0;        // never positive
};

struct LoudnessMatch {
  bool enabled = false;
  LaneLoudness a;
  LaneLoudness b;
  std::optional<LaneLoudness> src;
};

struct Session {
  LoudnessMatch loudness;
  CandidateFacts lane_a;
  CandidateFacts lane_b;
  std::optional<CandidateFacts> lane_src;
  AudioRoutes audio_routes;
  bool blind = false;
  // (B, A), then (A, SRC) and (B, SRC) when there is a source: every pair is
  // either estimated or reported unclear, so the list is never empty once built.
  std::vector<AlignmentEstimate> alignment;
};

// True when A and B differ in length: by frames at equal rates, else by > 0.5 ms.
bool durationMismatch(const CandidateFacts& a, const CandidateFacts& b);

// Reference = quietest finite lane; every lane attenuated to it, never boosted.
LoudnessMatch computeLoudnessMatch(double a_lufs, double b_lufs, std::optional<double> src_lufs);

// The estimates as the session document and the record show them.
Json alignmentJson(const std::vector<AlignmentEstimate>& estimates);

// The document served at GET "/session" (open or blind shape).
Json sessionDocument(const Session& session);

// The loudness-match object in its open form (also used by the record).
Json openLoudnessMatch(const Session& session);

}  // namespace qm
