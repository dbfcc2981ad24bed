#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <httplib.h>
#include <mutex>
#include <thread>
#include <vector>

#include "common/os_random.h"
#include "common/text.h"
#include "server/server.h"

namespace qm {

namespace {

// The workbench posts a few kilobytes; anything near this is not ours.
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
// Each connection holds a worker for up to the keep-alive timeout even while
// idle, so the pool must outnumber the idle connections a browser (six per
// host) or a stray client may hold, or new requests wait behind them.
constexpr std::size_t kWorkerThreads = 64;
constexpr std::size_t kKeepAliveMaxRequests = 100;

// One request's hand-over between the httplib worker that parsed it and the
// main thread that answers it.
class Exchange {
 public:
  void reply(Response response) {
    std::lock_guard lock(mutex_);
    if (response_ || abandoned_) return;
    response_ = std::move(response);
    changed_.notify_all();
  }
  void abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
  }
  void markSent() {
    std::lock_guard lock(mutex_);
    sent_ = true;
    changed_.notify_all();
  }
  // Worker side: the response, or nothing when the request was dropped.
  std::optional<Response> awaitReply() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return response_.has_value() || abandoned_; });
    return response_;
  }
  // Main-thread side: returns once httplib has finished with the response.
  void awaitSent() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return sent_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Response> response_;
  bool abandoned_ = false;
  bool sent_ = false;
};

// Lives inside the Request's `respond`; when the last copy of the Request goes
// without a response, the waiting worker is released.
class Responder {
 public:
  explicit Responder(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() {
    if (!responded_) exchange_->abandon();
  }
  void respond(Response response) {
    if (responded_) return;
    responded_ = true;
    exchange_->reply(std::move(response));
    exchange_->awaitSent();
  }

 private:
  std::shared_ptr<Exchange> exchange_;
  bool responded_ = false;
};

// Complete requests waiting for the main thread.
struct RequestQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Request> requests;
  bool closing = false;  // the server is being destroyed: queue nothing more
  bool stopped = false;  // the listener has returned: nothing more will come
};

// httplib::Server keeps its listening socket protected; the bound address is read from it.
class Listener : public httplib::Server {
 public:
  int listeningSocket() const { return svr_sock_; }
};

// An answer the worker gives without the main thread: a body over the limit,
// or a request dropped unanswered while the server is torn down.
void answerDirectly(httplib::Response& res, int status) {
  res.status = status;
  res.headers.clear();
  res.set_header("Cache-Control", "no-store");
}

// Our responses name their content type exactly "Content-Type".
std::string contentTypeOf(const Response& response) {
  for (const auto& header : response.headers) {
    if (header.name == "Content-Type") return header.value;
  }
  return "application/octet-stream";
}

// Fills httplib's response from ours. The body goes out through a content
// provider because httplib calls the provider's releaser only after it has
// written the response (or failed to): that is when the main thread may go on.
void fillResponse(httplib::Response& res, Response response, std::shared_ptr<Exchange> exchange) {
  res.status = response.status;
  res.headers.clear();  // ours carry Cache-Control; the server default would repeat it
  std::string content_type = contentTypeOf(response);
  for (auto& header : response.headers) {
    if (header.name != "Content-Type") res.set_header(header.name.c_str(), header.value);
  }
  auto body = std::make_shared<std::string>(std::move(response.body));
  auto release = [exchange](bool) { exchange->markSent(); };
  if (body->empty()) {
    // httplib requires a non-zero length; an empty body is framed by closing.
    res.set_content_provider(
        content_type.c_str(), [](std::size_t, httplib::DataSink& sink) { sink.done(); return true; },
        release);
    return;
  }
  res.set_content_provider(
      body->size(), content_type.c_str(),
      [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, length);
      },
      release);
}

// Runs on an httplib worker: queue the request for the main thread, wait for
// its response and hand that back to httplib to write.
void handOver(RequestQueue& queue, const httplib::Request& req, httplib::Response& res,
              std::string body, bool body_unreadable) {
  auto exchange = std::make_shared<Exchange>();
  Request request;
  request.method = req.method;
  request.target = req.target;
  for (const auto& [name, value] : req.headers) request.headers.push_back({name, value});
  request.body = std::move(body);
  request.body_unreadable = body_unreadable;
  auto responder = std::make_shared<Responder>(exchange);
  request.respond = [responder](Response response) { responder->respond(std::move(response)); };
  responder.reset();
  {
    std::lock_guard lock(queue.mutex);
    if (queue.closing) {
      answerDirectly(res, 503);
      return;
    }
    queue.requests.push_back(std::move(request));
  }
  queue.changed.notify_all();
  auto response = exchange->awaitReply();
  if (!response) {
    answerDirectly(res, 503);
    return;
  }
  fillResponse(res, std::move(*response), exchange);
}

void installHandlers(Listener& server, RequestQueue& queue) {
  // Every path reaches the same hand-over; routing is ours. httplib matches the
  // decoded path, which may hold any byte, hence not ".*".
  const char* any_path = "[\\s\\S]*";
  auto without_body = [&queue](const httplib::Request& req, httplib::Response& res) {
    // Ranges would make httplib cut our whole-file answers; the request object
    // is httplib's own non-const one, handed to us as const.
    const_cast<httplib::Request&>(req).ranges.clear();
    handOver(queue, req, res, {}, false);
  };
  auto with_body = [&queue](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
    const_cast<httplib::Request&>(req).ranges.clear();
    std::string body;
    bool too_large = false;
    bool complete = reader([&](const char* data, std::size_t length) {
      // A declared length over the limit is refused by httplib before this is
      // called; chunked bodies are cut off here.
      if (body.size() + length > kMaxBodyBytes) {
        too_large = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    if (too_large || res.status == 413) {
      answerDirectly(res, 413);
      return;
    }
    handOver(queue, req, res, std::move(body), !complete);
  };
  server.Get(any_path, without_body);  // also answers HEAD
  server.Options(any_path, without_body);
  server.Post(any_path, with_body);
  server.Put(any_path, with_body);
  server.Patch(any_path, with_body);
  server.Delete(any_path, with_body);
}

// httplib 0.11.4 gives no handle on its accepted connections, and a worker
// waiting on an idle keep-alive connection polls it for the whole keep-alive
// timeout without looking at stop(), which would hold the process's exit that
// long. A shorter keep-alive timeout cannot replace this: the first request on
// a new connection goes through the same wait, so a browser's preconnected
// socket would be dropped, and a half-sent request would still hold a worker
// for the read timeout. Shutting down every socket whose local end is
// 127.0.0.1 on our port wakes those workers at once; while our listener or any
// of its connections holds that port, the kernel gives that local address to
// no other socket. Each candidate is examined and shut down through a
// duplicate, so a descriptor number that another thread closes and reuses
// meanwhile can never be shut down by mistake.
void shutDownConnections(std::uint16_t port) {
  std::vector<int> candidates;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::string name = entry.path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec == std::errc())
      candidates.push_back(fd);
  }
  for (int fd : candidates) {
    int pinned = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (pinned < 0) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(pinned, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.ss_family == AF_INET) {
      const auto& inet = reinterpret_cast<const sockaddr_in&>(address);
      if (ntohs(inet.sin_port) == port && ntohl(inet.sin_addr.s_addr) == INADDR_LOOPBACK)
        ::shutdown(pinned, SHUT_RDWR);
    }
    ::close(pinned);
  }
}

}  // namespace

struct LoopbackServer::Impl {
  Listener server;
  std::shared_ptr<RequestQueue> queue = std::make_shared<RequestQueue>();
  std::thread listener;
  std::uint16_t port = 0;

  ~Impl() {
    std::deque<Request> unserved;
    {
      std::lock_guard lock(queue->mutex);
      queue->closing = true;
      unserved.swap(queue->requests);
    }
    unserved.clear();  // releases their workers with 503
    server.stop();
    if (port != 0) shutDownConnections(port);
    if (listener.joinable()) listener.join();
  }
};

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackServer::~LoopbackServer() = default;

std::expected<std::unique_ptr<LoopbackServer>, LaunchError> bindLoopback(std::uint16_t port) {
  // A browser that closes a connection early must cost a write error, not the process.
  std::signal(SIGPIPE, SIG_IGN);

  auto impl = std::make_unique<LoopbackServer::Impl>();
  Listener& server = impl->server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server.set_address_family(AF_INET);
  // httplib's default sets SO_REUSEPORT, which would let a second process bind
  // this port too; SO_REUSEADDR alone only allows rebinding over TIME_WAIT.
  server.set_socket_options([](int socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_keep_alive_max_count(kKeepAliveMaxRequests);
  // Answers httplib writes on its own (400, 413, 414) also forbid caching.
  server.set_default_headers({{"Cache-Control", "no-store"}});
  installHandlers(server, *impl->queue);

  errno = 0;
  if (!server.bind_to_port("127.0.0.1", port)) {
    // httplib reports only success; bind() or listen() left errno, and only
    // close() and freeaddrinfo(), which keep it, ran since.
    int error = errno;
    return std::unexpected(LaunchError::plain("cannot bind 127.0.0.1:" + std::to_string(port) +
                                              ": " + osErrorText(error)));
  }
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(server.listeningSocket(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.ss_family != AF_INET) {
    return std::unexpected(LaunchError::plain("server bound to a non-IP address"));
  }
  impl->port = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  // httplib listens with a backlog of 5; when the accepting thread is slow to be
  // scheduled, further connection attempts are dropped and retried a second
  // later. Listening again on the same socket only raises the backlog.
  ::listen(server.listeningSocket(), SOMAXCONN);

  auto queue = impl->queue;
  impl->listener = std::thread([&server, queue] {
    server.listen_after_bind();
    {
      std::lock_guard lock(queue->mutex);
      queue->stopped = true;
    }
    queue->changed.notify_all();
  });
  // stop() is a no-op until the accept loop has started; wait for it so that
  // destruction can always end the loop.
  for (;;) {
    if (server.is_running()) break;
    std::lock_guard lock(queue->mutex);
    if (queue->stopped) break;
    std::this_thread::yield();
  }
  return std::make_unique<LoopbackServer>(std::move(impl));
}

std::uint16_t boundPort(const LoopbackServer& server) { return server.impl().port; }

void stopServing(LoopbackServer& server) { server.impl().server.stop(); }

std::optional<Request> nextRequest(LoopbackServer& server) {
  RequestQueue& queue = *server.impl().queue;
  std::unique_lock lock(queue.mutex);
  queue.changed.wait(lock, [&] { return !queue.requests.empty() || queue.stopped; });
  if (queue.requests.empty()) return std::nullopt;
  Request request = std::move(queue.requests.front());
  queue.requests.pop_front();
  return request;
}

std::expected<std::string, LaunchError> newAccessToken() {
  auto token = randomHexId();
  if (!token) return std::unexpected(LaunchError::plain(token.error()));
  return *token;
}

}  // namespace qm
