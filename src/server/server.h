#pragma once
// The guarded loopback server: binding on 127.0.0.1, the access token, the
// request guard and the routes. One Asio event loop on the main thread reads
// every connection; each request is judged on its head, then handled to
// completion on that thread, one at a time, so nothing here needs a lock.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/launch_error.h"
#include "record/record.h"
#include "session/session.h"

namespace qm {

struct Header {
  std::string name;
  std::string value;
};

// An open descriptor of a regular file, streamed as a response body and
// closed with it.
using OpenFile = RegularFile;

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  // When set, the file's bytes are the body (and `body` is unused); they are
  // sent from disk in chunks, never held whole in memory.
  std::optional<OpenFile> file;
};

// A request as the HTTP layer delivers it: the head exactly as sent, headers in
// order of arrival, and the body once it has been read.
struct Request {
  std::string method;
  std::string target;  // exactly as sent, not decoded
  std::vector<Header> headers;
  std::string body;
};

// What a handled request answers, and the run's outcome once a record has been
// concluded.
struct Handled {
  Response response;
  std::optional<RunOutcome> outcome;
};

// The listener on 127.0.0.1 and its event loop; the HTTP layer's state lives behind Impl.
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

// Listens on 127.0.0.1:`port` (0: the OS chooses) with SO_REUSEADDR only, so a
// second instance on the same port fails. Failure: "cannot bind
// 127.0.0.1:{port}: {OS error}". Nothing is accepted until serveRequests runs.
std::expected<std::unique_ptr<LoopbackServer>, LaunchError> bindLoopback(std::uint16_t port);
std::uint16_t boundPort(const LoopbackServer& server);

// Runs the event loop on the calling thread: every request's head goes through
// the guard before any body byte is read, admitted requests are routed. Returns
// once a record has been concluded and its answer written (the outcome), or
// once stopServing was called (nothing). Closes the listener and every
// connection before it returns.
std::optional<RunOutcome> serveRequests(LoopbackServer& server, const std::string& token,
                                        const Session& session, RecordSink& sink);
// Makes serveRequests close everything and return. Safe from any thread.
void stopServing(LoopbackServer& server);

// 16 random bytes as 32 lowercase hexadecimal digits, or the OS error as a launch failure.
std::expected<std::string, LaunchError> newAccessToken();

// The guard, judged on the head alone: the loopback host, no request made by
// a page of another site, for a record POST no foreign Origin, and the token
// in the X-Quellmark-Token header unless the workbench's own files are asked for.
bool admitHead(const Request& head, const std::string& token, std::uint16_t port);

// Routes an admitted request (the guard runs again, so a refused request is
// answered 403 whoever calls this). serveRequests turns an allocation failure
// in here into a 500 with a JSON error, never the end of the process.
Handled handleRequest(const Request& request, const std::string& token, std::uint16_t port,
                      const Session& session, RecordSink& sink);

}  // namespace qm
