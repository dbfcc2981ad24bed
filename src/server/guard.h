#pragma once
// The request guard: a request is admitted only when it names 127.0.0.1 as its
// host and carries the run's access token in its query or in the cookie named
// after this instance's port.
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

// The rest of the first trimmed ';'-separated cookie piece that begins with
// `name` followed by '='.
std::optional<std::string_view> cookieToken(std::string_view cookie_header, std::string_view name);

// Equal lengths are compared without an early exit, so the time taken does not
// reveal where the first wrong byte is; a length difference fails at once.
bool tokenMatches(std::optional<std::string_view> candidate, std::string_view token);

// A POST to "record" from a page of another origin (another port on this host
// counts): its "Origin" is present and is not this server's own. On port 80
// browsers leave the default port out of Origin, so both spellings are ours.
bool crossOriginRecord(const Request& request, std::uint16_t port);

// 403 "forbidden"; never carries the cookie.
Response forbiddenResponse();

}  // namespace qm
