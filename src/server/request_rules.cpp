#include "server/request_rules.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>
#include <vector>

#include "common/text.h"
#include "playback/pcm_page.h"
#include "server/guard.h"
#include "server/pcm_query.h"

namespace qm {

namespace {

constexpr std::string_view kAudioPrefix = "audio/";
constexpr std::string_view kPcmSuffix = "/pcm";

bool onAudioRoute(const Request& request) { return routePath(request.target).starts_with(kAudioPrefix); }

// Sent with every response. The page runs only its own script, worklet and
// worker, styles its elements through the DOM (never inline markup) and shows
// only its own icon; no other page may frame it, read its answers or learn
// its address.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSecurityHeaders{{
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; media-src 'self'; "
     "connect-src 'self'; worker-src 'self'; "
     "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Cache-Control", "no-store"},
}};

}  // namespace

std::span<const std::pair<std::string_view, std::string_view>> securityHeaders() {
  return kSecurityHeaders;
}

Response plainResponse(int status, std::string body) {
  return Response{status,
                  {{"Content-Type", "text/plain; charset=UTF-8"}},
                  std::move(body),
                  std::nullopt};
}

Response jsonError(int status, std::string body) {
  return Response{status,
                  {{"Content-Type", "application/json"}},
                  std::move(body),
                  std::nullopt};
}

Response methodNotAllowed() {
  Response response = plainResponse(405, "method not allowed");
  response.headers.push_back({"Allow", "GET"});
  return response;
}

Response pagesBusy() {
  Response response = jsonError(503, R"({"category":"busy","error":"too many pages are being served: try again in a second"})");
  response.headers.push_back({"Retry-After", "1"});
  return response;
}

const CandidateFacts* laneServedAs(std::string_view audio_id, const Session& session) {
  for (const CandidateFacts* lane : {&session.lane_a, &session.lane_b}) {
    if (lane->audio_id == audio_id) return lane;
  }
  if (session.lane_src && session.lane_src->audio_id == audio_id) return &*session.lane_src;
  return nullptr;
}

// Exactly one Host, and no transfer coding but a single "chunked": anything
// else lets a body be read as the next request, or the guard judge a host
// that another hop would not.
bool framingIsSound(const Request& head) {
  std::size_t hosts = 0;
  std::vector<std::string_view> codings;
  for (const auto& header : head.headers) {
    if (equalsIgnoringAsciiCase(header.name, "Host")) ++hosts;
    if (equalsIgnoringAsciiCase(header.name, "Transfer-Encoding")) codings.push_back(header.value);
  }
  if (hosts > 1) return false;
  return codings.empty() || (codings.size() == 1 && equalsIgnoringAsciiCase(codings[0], "chunked"));
}

// Decoding a page takes milliseconds to a few hundred of them (a 512k-frame
// FLAC page, a resampled lane); on the loop's thread every other request, a
// seek's page among them, would wait behind it. Pages are decoded on their own
// threads, one per core up to four, and everything else stays on the loop.
std::size_t pageThreads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

std::optional<std::string_view> pageAudioId(std::string_view route_path) {
  if (!route_path.starts_with(kAudioPrefix) || !route_path.ends_with(kPcmSuffix) ||
      route_path.size() < kAudioPrefix.size() + kPcmSuffix.size())
    return std::nullopt;
  return route_path.substr(kAudioPrefix.size(), route_path.size() - kAudioPrefix.size() - kPcmSuffix.size());
}

bool decodesAPage(const Request& request) {
  return pageAudioId(routePath(request.target)).has_value() && request.method == "GET";
}

bool asksAPageWrongly(const Request& request) { return onAudioRoute(request) && request.method != "GET"; }

std::uint64_t pageBytesBound(const Request& request, const Session& session) {
  auto audio_id = pageAudioId(routePath(request.target));
  const CandidateFacts* lane = audio_id ? laneServedAs(*audio_id, session) : nullptr;
  auto query = parsePcmQuery(request.target);
  if (!lane || !query || query->frames > kMaxPageFrames) return 0;
  // Four bytes a sample is the widest a page is served in.
  return std::min(query->frames * lane->channels * 4, kMaxPageBytes);
}

// Concluding parses, validates and writes a body of up to 16 MiB (and in a
// project waits for the project tool): tens to hundreds of milliseconds for
// a large record, which every other request would wait behind on the loop.
// Conclusions run on a thread of their own, one at a time, so the record sink
// is only ever touched there; an ABX run's figures, whose body may be as
// large, are worked out on the same thread.
bool judgesABody(const Request& request) {
  std::string_view path = routePath(request.target);
  return (path == "record" || path == "abx") && request.method == "POST";
}

}  // namespace qm
