#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/json_text.h"
#include "common/text.h"
#include "server/embedded_assets.h"
#include "server/guard.h"
#include "server/server.h"

namespace qm {

namespace {

constexpr std::string_view kAudioPrefix = "audio/";

Response jsonResponse(int status, const Json& body) {
  return Response{status,
                  {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                  compactJson(body),
                  std::nullopt};
}

Response notFound() {
  return Response{404,
                  {{"Content-Type", "text/plain; charset=UTF-8"}, {"Cache-Control", "no-store"}},
                  "not found",
                  std::nullopt};
}

// Opened without following a link and without waiting on a FIFO's writer; only
// a regular file is served, so nothing at the proxy's name can stall the loop.
std::optional<OpenFile> openRegularFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  OpenFile file(fd, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
  return OpenFile(file.release(), static_cast<std::uint64_t>(info.st_size));
}

Response laneAudio(std::string_view audio_id, const Session& session) {
  auto found = session.audio_routes.find(std::string(audio_id));
  if (found == session.audio_routes.end()) return notFound();
  auto file = openRegularFile(found->second.path);
  if (!file) return notFound();
  return Response{200,
                  {{"Content-Type", contentType(found->second.kind)}, {"Cache-Control", "no-store"}},
                  {},
                  std::move(file)};
}

Response embeddedAsset(std::string_view route_path, const std::string& token, std::uint16_t port) {
  std::string name = route_path.empty() ? std::string("index.html") : std::string(route_path);
  std::replace(name.begin(), name.end(), '\\', '/');
  auto asset = findEmbeddedAsset(name);
  if (!asset) return notFound();
  return Response{200,
                  {{"Content-Type", std::string(asset->content_type)},
                   {"Cache-Control", "no-store"},
                   {"Set-Cookie", cookieName(port) + "=" + token + "; Path=/; SameSite=Strict; HttpOnly"}},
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

Handled route(const Request& request, const std::string& token, std::uint16_t port,
              const Session& session, RecordSink& sink) {
  std::string_view path = routePath(request.target);
  if (path == "session") return {jsonResponse(200, sessionDocument(session)), std::nullopt};
  if (path == "record" && request.method == "POST") return concludeFromBody(request, session, sink);
  if (path.starts_with(kAudioPrefix)) {
    return {laneAudio(path.substr(kAudioPrefix.size()), session), std::nullopt};
  }
  return {embeddedAsset(path, token, port), std::nullopt};
}

}  // namespace

Handled handleRequest(const Request& request, const std::string& token, std::uint16_t port,
                      const Session& session, RecordSink& sink) {
  if (!admitHead(request, token, port)) return {forbiddenResponse(), std::nullopt};
  return route(request, token, port, session, sink);
}

}  // namespace qm
