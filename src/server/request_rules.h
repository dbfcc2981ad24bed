#pragma once
// What the server says of a request whatever connection it came on: the
// headers every answer carries, the plain answers to a refused request,
// whether a head's framing can be trusted, and which thread handles it.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "server/server.h"

namespace qm {

// Sent with every response, whatever its route or status.
std::span<const std::pair<std::string_view, std::string_view>> securityHeaders();

Response plainResponse(int status, std::string body);
Response jsonError(int status, std::string body);

// Exactly one Host, and no transfer coding but a single "chunked".
bool framingIsSound(const Request& head);

// How many threads decode pages.
std::size_t pageThreads();
// A page request, decoded on the page threads rather than the loop.
bool decodesAPage(const Request& request);
// A conclusion, handled on its own thread rather than the loop.
bool concludesARecord(const Request& request);

}  // namespace qm
