#include <algorithm>
#include <filesystem>

#include "common/file_io.h"
#include "common/json_text.h"
#include "common/text.h"
#include "server/embedded_assets.h"
#include "server/guard.h"
#include "server/server.h"

namespace qm {

namespace {

constexpr std::string_view kAudioPrefix = "audio/";

struct Routed {
  Response response;
  std::optional<RunOutcome> outcome;  // set only by a concluded record
};

Response jsonResponse(int status, const Json& body) {
  return Response{status,
                  {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                  compactJson(body)};
}

Response notFound() {
  return Response{404,
                  {{"Content-Type", "text/plain; charset=UTF-8"}, {"Cache-Control", "no-store"}},
                  "not found"};
}

Response laneAudio(std::string_view audio_id, const Session& session) {
  auto found = session.audio_routes.find(std::string(audio_id));
  if (found == session.audio_routes.end()) return notFound();
  auto bytes = readWholeFile(found->second.path);
  if (!bytes) return notFound();
  return Response{200,
                  {{"Content-Type", contentType(found->second.kind)}, {"Cache-Control", "no-store"}},
                  std::move(*bytes)};
}

Response embeddedAsset(std::string_view route_path, const std::string& token) {
  std::string name = route_path.empty() ? std::string("index.html") : std::string(route_path);
  std::replace(name.begin(), name.end(), '\\', '/');
  auto asset = findEmbeddedAsset(name);
  if (!asset) return notFound();
  return Response{200,
                  {{"Content-Type", std::string(asset->content_type)},
                   {"Cache-Control", "no-store"},
                   {"Set-Cookie", "token=" + token + "; Path=/; SameSite=Strict"}},
                  std::string(asset->bytes)};
}

Routed concludeFromBody(const Request& request, const Session& session, RecordSink& sink) {
  if (request.body_unreadable || !isValidUtf8(request.body)) {
    return {jsonResponse(400, Json{{"error", "unreadable request body"}}), std::nullopt};
  }
  auto conclusion = concludeRecord(request.body, session, sink);
  if (!conclusion) {
    return {jsonResponse(conclusion.error().status(), Json{{"error", conclusion.error().message}}),
            std::nullopt};
  }
  return {jsonResponse(200, conclusionResponse(*conclusion)), runOutcomeFor(*conclusion)};
}

Routed route(const Request& request, const std::string& token, const Session& session,
             RecordSink& sink) {
  std::string_view path = routePath(request.target);
  if (path == "session") return {jsonResponse(200, sessionDocument(session)), std::nullopt};
  if (path == "record" && request.method == "POST") return concludeFromBody(request, session, sink);
  if (path.starts_with(kAudioPrefix)) {
    return {laneAudio(path.substr(kAudioPrefix.size()), session), std::nullopt};
  }
  return {embeddedAsset(path, token), std::nullopt};
}

}  // namespace

std::optional<RunOutcome> handleRequest(Request& request, const std::string& token,
                                        std::uint16_t port, const Session& session,
                                        RecordSink& sink) {
  if (!admit(request, token) || crossOriginRecord(request, port)) {
    request.respond(forbiddenResponse());
    return std::nullopt;
  }
  Routed routed = route(request, token, session, sink);
  // `respond` returns only once the response has been written, so a concluded
  // run cannot exit before the page has its answer.
  request.respond(std::move(routed.response));
  return routed.outcome;
}

}  // namespace qm
