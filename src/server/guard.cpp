#include "server/guard.h"

#include "common/text.h"
#include "server/embedded_assets.h"

namespace qm {

namespace {

bool hostIsLoopback(const Request& request) {
  auto host = firstHeader(request, "Host");
  if (!host) return false;
  return host->substr(0, host->find(':')) == "127.0.0.1";
}

}  // namespace

std::optional<std::string_view> firstHeader(const Request& request, std::string_view name) {
  for (const auto& header : request.headers) {
    if (equalsIgnoringAsciiCase(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

std::string_view routePath(std::string_view target) {
  target = target.substr(0, target.find('?'));
  while (target.starts_with('/')) target.remove_prefix(1);
  return target;
}

bool asksForTheShell(const Request& request) {
  if (request.method != "GET" && request.method != "HEAD") return false;
  return assetAtRoute(routePath(request.target)).has_value();
}

bool tokenMatches(std::optional<std::string_view> candidate, std::string_view token) {
  if (!candidate || candidate->size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>((*candidate)[i] ^ token[i]);
  }
  return difference == 0;
}

bool foreignFetch(const Request& request) {
  auto site = firstHeader(request, "Sec-Fetch-Site");
  if (!site || (*site != "same-site" && *site != "cross-site")) return false;
  // Opening the printed address from a link on any page stays possible; that
  // navigation shows the page and can read nothing of it.
  auto mode = firstHeader(request, "Sec-Fetch-Mode");
  auto destination = firstHeader(request, "Sec-Fetch-Dest");
  std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
  return !(mode == "navigate" && destination == "document" && path == "/");
}

bool admitHead(const Request& head, const std::string& token, std::uint16_t port) {
  if (!hostIsLoopback(head) || foreignFetch(head) || crossOriginRecord(head, port)) return false;
  // The page and its scripts are the same for everyone; the page takes the
  // token from its own address and sends it with every request of its own.
  return asksForTheShell(head) || tokenMatches(firstHeader(head, kTokenHeader), token);
}

bool crossOriginRecord(const Request& request, std::uint16_t port) {
  if (request.method != "POST" || routePath(request.target) != "record") return false;
  auto origin = firstHeader(request, "Origin");
  if (!origin) return false;
  if (*origin == "http://127.0.0.1:" + std::to_string(port)) return false;
  return !(port == 80 && *origin == "http://127.0.0.1");
}

Response forbiddenResponse() {
  return Response{403,
                  {{"Content-Type", "text/plain; charset=UTF-8"}},
                  "forbidden",
                  std::nullopt};
}

}  // namespace qm
