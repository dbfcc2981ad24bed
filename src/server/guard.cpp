#include "server/guard.h"

#include "common/text.h"

#include <algorithm>

namespace qm {

namespace {

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

constexpr std::string_view kTokenPrefix = "token=";

// Calls `visit` with each piece of `text` split at every `separator` until it
// returns a value.
template <typename Visit>
std::optional<std::string_view> firstPiece(std::string_view text, char separator, Visit visit) {
  for (;;) {
    auto end = text.find(separator);
    if (auto found = visit(text.substr(0, end))) return found;
    if (end == std::string_view::npos) return std::nullopt;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::string_view> afterTokenPrefix(std::string_view piece) {
  if (piece.starts_with(kTokenPrefix)) return piece.substr(kTokenPrefix.size());
  return std::nullopt;
}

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

std::optional<std::string_view> queryToken(std::string_view target) {
  auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  return firstPiece(target.substr(question + 1), '&', afterTokenPrefix);
}

bool cookieAdmits(std::string_view cookie_header, std::string_view name, std::string_view token) {
  // Every piece is compared, with no early exit: a piece of that name tossed
  // in by another page (RFC 6265 lets any page of this host set one for a
  // longer path, which then comes first) must not hide the owner's.
  bool admitted = false;
  firstPiece(cookie_header, ';', [&](std::string_view piece) -> std::optional<std::string_view> {
    piece = trim(piece);
    if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=') {
      admitted |= tokenMatches(piece.substr(name.size() + 1), token);
    }
    return std::nullopt;
  });
  return admitted;
}

bool tokenMatches(std::optional<std::string_view> candidate, std::string_view token) {
  if (!candidate || candidate->size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>((*candidate)[i] ^ token[i]);
  }
  return difference == 0;
}

std::string cookieName(std::uint16_t port) { return "quellmark-" + std::to_string(port); }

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
  if (!hostIsLoopback(head)) return false;
  auto cookie = firstHeader(head, "Cookie");
  // Both candidates are always compared, so neither path is cheaper to probe.
  bool by_query = tokenMatches(queryToken(head.target), token);
  bool by_cookie = cookie && cookieAdmits(*cookie, cookieName(port), token);
  return (by_query || by_cookie) && !foreignFetch(head) && !crossOriginRecord(head, port);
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
