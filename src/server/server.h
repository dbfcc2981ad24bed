#pragma once
// The guarded loopback server: binding on 127.0.0.1, the access token, the
// request guard and the routes. cpp-httplib parses requests on its own threads;
// every request is handled to completion on the main thread, one at a time.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launch_error.h"
#include "record/record.h"
#include "session/session.h"

namespace qm {

struct Header {
  std::string name;
  std::string value;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
};

// A complete request as the HTTP layer delivers it. `respond` sends the one
// response and returns once it has been written (or the write failed); later
// calls are ignored. A request dropped without a response is answered 503.
struct Request {
  std::string method;
  std::string target;  // exactly as sent, not decoded
  // Grouped by name (cpp-httplib keeps headers in a case-insensitive multimap);
  // headers that share a name keep their order of arrival, so the first "Host"
  // or "Cookie" found here is the first one sent.
  std::vector<Header> headers;
  std::string body;
  bool body_unreadable = false;  // the connection failed while the body was read
  std::function<void(Response)> respond;
};

// The listener on 127.0.0.1; the HTTP layer's state lives behind Impl.
class LoopbackServer {
 public:
  struct Impl;
  explicit LoopbackServer(std::unique_ptr<Impl> impl);
  ~LoopbackServer();
  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Listens on 127.0.0.1:`port` (0: the OS chooses) and starts accepting on
// background threads. Failure: "cannot bind 127.0.0.1:{port}: {OS error}".
// Destroying the server answers still-queued requests 503, shuts down the
// connections still open (idle keep-alive ones included) and joins its threads.
std::expected<std::unique_ptr<LoopbackServer>, LaunchError> bindLoopback(std::uint16_t port);
std::uint16_t boundPort(const LoopbackServer& server);
// Blocks until the next complete request; nothing once the layer has stopped.
// Main thread only.
std::optional<Request> nextRequest(LoopbackServer& server);
// Stops accepting connections; nextRequest returns nothing once the requests
// already taken in have been delivered. Safe from any thread.
void stopServing(LoopbackServer& server);

// 16 random bytes as 32 lowercase hexadecimal digits, or the OS error as a launch failure.
std::expected<std::string, LaunchError> newAccessToken();

bool admit(const Request& request, const std::string& token);

// Guard, then route; the response has been sent when this returns. Returns a
// RunOutcome once a record has been concluded. `port` is the bound port, which
// the record route's same-origin check needs.
std::optional<RunOutcome> handleRequest(Request& request, const std::string& token,
                                        std::uint16_t port, const Session& session,
                                        RecordSink& sink);

}  // namespace qm
