#pragma once
// The request guard: a request is admitted only when it names 127.0.0.1 as its
// host, was not made by a page of another site, and either asks for the
// workbench's own files (which hold nothing secret) or carries the run's
// access token in its X-Quellmark-Token header. A header cannot be set by an
// <audio>, <img>, form or frame, nor by another origin's fetch without a
// preflight this guard refuses; a cookie could be evicted or swollen by any
// page of this host, so none is set or read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/server.h"

namespace qm {

// The value of the first header called `name` (ASCII case ignored), if any.
std::optional<std::string_view> firstHeader(const Request& request, std::string_view name);

// The target up to the first '?', with every leading '/' removed.
std::string_view routePath(std::string_view target);

// The header in which the page sends the access token.
inline constexpr std::string_view kTokenHeader = "X-Quellmark-Token";

// A GET or HEAD of one of the workbench's own files: the page, its scripts.
bool asksForTheShell(const Request& request);

// Equal lengths are compared without an early exit, so the time taken does not
// reveal where the first wrong byte is; a length difference fails at once.
bool tokenMatches(std::optional<std::string_view> candidate, std::string_view token);

// A request that a page of another site (any other port on this host
// included) made: its "Sec-Fetch-Site" is "same-site" or "cross-site", and it
// is not a top-level navigation to "/". Requests without fetch metadata (not
// from a browser) are not concerned.
bool foreignFetch(const Request& request);

// A POST to "record" from a page of another origin (another port on this host
// counts): its "Origin" is present and is not this server's own. On port 80
// browsers leave the default port out of Origin, so both spellings are ours.
bool crossOriginRecord(const Request& request, std::uint16_t port);

// 403 "forbidden".
Response forbiddenResponse();

}  // namespace qm
