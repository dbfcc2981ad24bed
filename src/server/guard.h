#pragma once
// The request guard: a request is admitted only when it names 127.0.0.1 as its
// host, carries the run's access token in its query or in the cookie named
// after this instance's port, and was not made by a page of another site.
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

// The rest of the first '&'-separated query piece that begins with "token=".
std::optional<std::string_view> queryToken(std::string_view target);

// Whether any trimmed ';'-separated cookie piece named `name` carries the
// token; pieces of that name with other values are ignored.
bool cookieAdmits(std::string_view cookie_header, std::string_view name, std::string_view token);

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

// 403 "forbidden"; never carries the cookie.
Response forbiddenResponse();

}  // namespace qm
