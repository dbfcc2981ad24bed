#pragma once
// What the server says of a request whatever connection it came on: the
// headers every answer carries, the plain answers to a refused request,
// whether a head's framing can be trusted, and which thread handles it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "server/server.h"
#include "session/session.h"

namespace qm {

// Sent with every response, whatever its route or status.
std::span<const std::pair<std::string_view, std::string_view>> securityHeaders();

Response plainResponse(int status, std::string body);
Response jsonError(int status, std::string body);

// Exactly one Host, and no transfer coding but a single "chunked".
bool framingIsSound(const Request& head);

// 405 with "Allow: GET": pages are only ever read.
Response methodNotAllowed();
// 503 with "Retry-After": too many pages are being decoded or written.
Response pagesBusy();

// The lane served under `audio_id`: A, B or SRC (two lanes of one content
// share an id and their facts); null for no lane.
const CandidateFacts* laneServedAs(std::string_view audio_id, const Session& session);

// The audio id of a page's route path ("audio/{id}/pcm"), or nothing.
std::optional<std::string_view> pageAudioId(std::string_view route_path);

// How many threads decode pages.
std::size_t pageThreads();
// A page request, decoded on the page threads rather than the loop.
bool decodesAPage(const Request& request);
// A request on a page's route by any method but GET (HEAD included): refused
// on its head, before any body is read or any page decoded.
bool asksAPageWrongly(const Request& request);
// The most bytes the page asked for can hold, judged on the target and the
// lane's channels before anything is decoded (0 when it will be refused).
std::uint64_t pageBytesBound(const Request& request, const Session& session);
// A body the program parses and judges (a conclusion, or an ABX run whose
// figures the panel asks for), handled on its own thread rather than the loop.
bool judgesABody(const Request& request);

}  // namespace qm
