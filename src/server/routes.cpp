#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_io.h"
#include "common/json_text.h"
#include "common/text.h"
#include "cache/proxy_store.h"
#include "playback/pcm_page.h"
#include "record/abx_design.h"
#include "record/abx_run_figures.h"
#include "record/json_parse.h"
#include "server/embedded_assets.h"
#include "server/guard.h"
#include "server/pcm_query.h"
#include "server/request_rules.h"
#include "server/server.h"

namespace qm {

namespace {

Response jsonResponse(int status, const Json& body) {
  return Response{status,
                  {{"Content-Type", "application/json"}},
                  compactJson(body),
                  std::nullopt};
}

Response notFound() {
  return Response{404,
                  {{"Content-Type", "text/plain; charset=UTF-8"}},
                  "not found",
                  std::nullopt};
}

// What the listener is told when a lane's playback copy cannot be served: the
// category for the page to branch on, the text for people. Either way another
// launch makes the copy afresh (a damaged one is no longer trusted).
Response copyGone(const CandidateFacts& lane) {
  return jsonResponse(404, Json{{"category", "missing"},
                                {"error", "Lane " + lane.label + "'s playback copy is gone: run `quellmark-compare` again"}});
}

Response copyDamaged(const CandidateFacts& lane, const PlaybackProxy& proxy) {
  distrustProxy(proxy);
  return jsonResponse(500, Json{{"category", "damaged"},
                                {"error", "Lane " + lane.label +
                                              "'s playback copy is damaged: run `quellmark-compare` again to make a new one"}});
}

// Frames of one lane, decoded from its proxy, at the session's rate: lane A's.
// The proxy is opened as a regular file only, so nothing put at its name can
// stall a page thread, and served only while it is the very file the launch
// vouched for.
Response lanePcm(std::string_view audio_id, std::string_view target, const Session& session) {
  auto query = parsePcmQuery(target);
  if (!query) return jsonResponse(400, Json{{"error", query.error()}});
  auto found = session.audio_routes.find(std::string(audio_id));
  const CandidateFacts* facts = laneServedAs(audio_id, session);
  if (found == session.audio_routes.end() || !facts) return notFound();
  const PlaybackProxy& proxy = found->second;
  auto file = openRegularFile(proxy.path);
  if (!file) {
    // Pruned or cleared by another launch; anything else at the name (a
    // link, a FIFO, a directory) is not the copy either.
    const int error = file.error().error;
    if (error == ENOENT || error == ENOTDIR) return copyGone(*facts);
    return copyDamaged(*facts, proxy);
  }
  const bool concealed = session.blind && (facts == &session.lane_a || facts == &session.lane_b);
  auto lane = openServedLane(file->fd(), file->size(), proxy, LaneShape{facts->frames, facts->sample_rate, facts->channels},
                             session.lane_a.sample_rate, concealed ? Depth::Concealed : Depth::Own);
  if (!lane) return copyDamaged(*facts, proxy);
  if (auto refusal = pageRefusal(*lane, query->start, query->frames)) {
    return jsonResponse(400, Json{{"error", *refusal}});
  }
  auto page = readPcmPage(*lane, query->start, query->frames);
  if (!page) return copyDamaged(*facts, proxy);
  return Response{200,
                  {{"Content-Type", "application/octet-stream"},
                   {"X-Quellmark-Sample-Format", sampleFormatName(lane->format)},
                   {"X-Quellmark-Bits", std::to_string(lane->served_bits)},
                   {"X-Quellmark-Channels", std::to_string(lane->source.channels)},
                   {"X-Quellmark-Rate", std::to_string(lane->served_rate)},
                   {"X-Quellmark-Source-Rate", std::to_string(lane->source.sample_rate)},
                   {"X-Quellmark-Lane-Frames", std::to_string(lane->served_frames)},
                   {"X-Quellmark-Start", std::to_string(page->start)},
                   {"X-Quellmark-Frames", std::to_string(page->frames)}},
                  std::move(page->bytes),
                  std::nullopt};
}

Response embeddedAsset(std::string_view route_path) {
  auto asset = assetAtRoute(route_path);
  if (!asset) return notFound();
  return Response{200,
                  {{"Content-Type", std::string(asset->content_type)}},
                  std::string(asset->bytes),
                  std::nullopt};
}

Handled concludeFromBody(const Request& request, const Session& session, RecordSink& sink) {
  if (!isValidUtf8(request.body)) {
    return {jsonResponse(400, Json{{"error", "unreadable request body"}}), std::nullopt};
  }
  auto conclusion = concludeRecord(request.body, session, sink);
  if (!conclusion) {
    return {jsonResponse(conclusion.error().status(), Json{{"error", conclusion.error().message}}),
            std::nullopt};
  }
  return {jsonResponse(200, conclusionResponse(*conclusion)), runOutcomeFor(*conclusion)};
}

// What an ABX run's design and trials give, computed as the record will
// compute them: before the first trial the panel shows the design's
// boundaries and power from it, after the run its decision, interval and d′.
// Also the mean number of trials the design takes, under guessing and at each
// alternative listener.
Response abxFigures(const Request& request) {
  auto run = parseJsonText(request.body);
  if (!run) return jsonResponse(400, Json{{"error", "not valid JSON: " + run.error()}});
  auto figures = runFigures(*run);
  auto design = figures ? designFrom((*figures)["design"]) : std::nullopt;
  if (!figures || !design)
    return jsonResponse(400, Json{{"error", "not an ABX run of this program: it needs trials and a design"}});
  Json mean = Json::array();
  for (double p : {0.5, 0.6, 0.7, 0.8}) mean.push_back(Json{{"p", p}, {"trials", designMeanTrials(*design, p)}});
  (*figures)["mean_trials"] = std::move(mean);
  return jsonResponse(200, *figures);
}

Handled route(const Request& request, const Session& session, RecordSink& sink) {
  std::string_view path = routePath(request.target);
  if (path == "session") return {jsonResponse(200, sessionDocument(session)), std::nullopt};
  if (path == "record" && request.method == "POST") return concludeFromBody(request, session, sink);
  if (path == "abx" && request.method == "POST") return {abxFigures(request), std::nullopt};
  if (asksAPageWrongly(request)) return {methodNotAllowed(), std::nullopt};
  if (auto audio_id = pageAudioId(path)) return {lanePcm(*audio_id, request.target, session), std::nullopt};
  return {embeddedAsset(path), std::nullopt};
}

}  // namespace

Handled handleRequest(const Request& request, const std::string& token, std::uint16_t port,
                      const Session& session, RecordSink& sink) {
  if (!admitHead(request, token, port)) return {forbiddenResponse(), std::nullopt};
  return route(request, session, sink);
}

}  // namespace qm
