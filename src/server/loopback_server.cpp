#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <csignal>
#include <limits>
#include <new>
#include <unordered_set>

#include "common/os_random.h"
#include "common/text.h"
#include "server/guard.h"
#include "server/server.h"

namespace qm {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Limits and deadlines in the spirit of nginx's defaults: a head is a few
// hundred bytes from a browser, the workbench posts a few kilobytes.
constexpr std::size_t kHeadLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 16 * 1024 * 1024;
constexpr auto kHeadDeadline = std::chrono::seconds(10);
constexpr auto kIdleDeadline = std::chrono::seconds(60);
constexpr auto kBodyDeadline = std::chrono::seconds(30);
// A client that takes no bytes for this long is dropped; a slow but steady one
// can take as long as it needs for a large proxy.
constexpr auto kWriteDeadline = std::chrono::seconds(30);
constexpr std::size_t kFileChunk = 64 * 1024;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

Response plainResponse(int status, std::string body) {
  return Response{status,
                  {{"Content-Type", "text/plain; charset=UTF-8"}, {"Cache-Control", "no-store"}},
                  std::move(body),
                  std::nullopt};
}

Response jsonError(int status, std::string body) {
  return Response{status,
                  {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                  std::move(body),
                  std::nullopt};
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Lets a thousand idle connections and the listener fit under the descriptor
// limit: the soft limit is raised as far as the hard one allows.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

class Connection;

}  // namespace

struct LoopbackServer::Impl {
  // Declared before the loop: destroying the loop destroys the handlers still
  // pending, and with them connections that take themselves out of this set.
  std::unordered_set<Connection*> connections;
  // Concurrency hint 1: one thread runs the loop, so Asio may skip its locking.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  std::uint16_t port = 0;

  // Set for the duration of serveRequests.
  const std::string* token = nullptr;
  const Session* session = nullptr;
  RecordSink* sink = nullptr;
  std::optional<RunOutcome> outcome;
  bool stopping = false;

  void accept();
  void stop();
};

namespace {

// One client connection: read a head, judge it, read the body only when
// admitted, answer, and go on with the next head (pipelined bytes stay in the
// buffer, so answers go out in order). Owned by the handlers in flight.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(LoopbackServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)) {
    server_.connections.insert(this);
  }
  ~Connection() { server_.connections.erase(this); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start() { readHead(kHeadDeadline); }

  // Ends every operation in flight; their handlers run with an error and let go.
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

 private:
  enum class After { KeepAlive, Close };

  // An idle keep-alive connection may wait for its next request; once the first
  // byte is there the rest of the head has the usual deadline.
  void awaitNextHead() {
    if (buffer_.size() > 0) return readHead(kHeadDeadline);
    buffer_.shrink_to_fit();
    stream_.expires_after(kIdleDeadline);
    stream_.async_read_some(buffer_.prepare(1024), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->readHead(kHeadDeadline);
    });
  }

  void readHead(std::chrono::seconds deadline) {
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    // The body's size is judged only after the guard has admitted the head.
    // (Boost 1.74 compares a declared length against a disabled limit as if
    // the limit were zero, hence the largest value rather than none.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(deadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->onHead(ec);
                            });
  }

  void onHead(beast::error_code ec) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      return send(plainResponse(431, "request header fields too large"), After::Close, false);
    }
    if (ec) {
      // A head that is not HTTP gets a 400; a silent, slow or vanished client
      // is simply let go.
      bool malformed = ec.category() == http::make_error_code(http::error::bad_target).category() &&
                       ec != http::error::end_of_stream && ec != http::error::partial_message;
      if (malformed) return send(plainResponse(400, "bad request"), After::Close, false);
      return close();
    }

    auto& head = parser_->get();
    request_ = Request{};
    request_.method = std::string(head.method_string());
    request_.target = std::string(head.target());
    for (const auto& field : head) {
      request_.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    head_only_ = head.method() == http::verb::head;
    keep_alive_ = head.keep_alive();

    if (server_.stopping) return close();
    if (!admitHead(request_, *server_.token, server_.port)) {
      // Whatever body follows is never read: the connection ends with the answer.
      return send(forbiddenResponse(), After::Close, false);
    }
    if (parser_->is_done()) return dispatch();
    auto length = parser_->content_length();
    if (length && *length > kBodyLimit) return sendBodyTooLarge();
    parser_->body_limit(kBodyLimit);
    auto expect = head[http::field::expect];
    if (equalsIgnoringAsciiCase(std::string_view(expect.data(), expect.size()), "100-continue")) {
      auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      stream_.expires_after(kWriteDeadline);
      http::async_write(stream_, *interim,
                        [self = shared_from_this(), interim](beast::error_code write_error, std::size_t) {
                          if (write_error) return self->close();
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    stream_.expires_after(kBodyDeadline);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec == http::error::body_limit) return self->sendBodyTooLarge();
                       if (ec) {
                         // Answered as unreadable; the connection cannot carry another request.
                         self->request_.body_unreadable = true;
                         self->keep_alive_ = false;
                       } else {
                         self->request_.body = std::move(self->parser_->get().body());
                       }
                       self->dispatch();
                     });
  }

  void sendBodyTooLarge() {
    send(jsonError(413, R"({"error":"request body larger than 16 MiB"})"), After::Close, false);
  }

  // Our handlers run here, on the loop's thread, one at a time.
  void dispatch() {
    parser_.reset();
    Handled handled;
    try {
      handled = handleRequest(request_, *server_.token, server_.port, *server_.session, *server_.sink);
    } catch (const std::bad_alloc&) {
      // One request that needs more memory than there is fails alone.
      handled = Handled{jsonError(500, R"({"error":"out of memory"})"), std::nullopt};
    } catch (const std::exception&) {
      // Our handlers return failures as values; should a library throw
      // anyway, that request fails and the server keeps serving.
      handled = Handled{jsonError(500, R"({"error":"internal error"})"), std::nullopt};
    }
    request_ = Request{};
    bool concluding = handled.outcome.has_value();
    if (concluding) server_.outcome = std::move(handled.outcome);
    send(std::move(handled.response), keep_alive_ && !concluding ? After::KeepAlive : After::Close,
         concluding);
  }

  template <typename Body>
  void fillHead(http::response<Body>& out, const Response& response, After after) {
    out.result(static_cast<unsigned>(response.status));
    out.version(11);
    for (const auto& header : response.headers) out.insert(header.name, header.value);
    out.keep_alive(after == After::KeepAlive);
  }

  // Writes the response; then closes, ends the run (a concluded record), or
  // reads the next head.
  void send(Response response, After after, bool concluding) {
    stream_.expires_after(kWriteDeadline);
    if (response.file) {
      auto head = std::make_shared<http::response<http::empty_body>>();
      fillHead(*head, response, after);
      head->content_length(response.file->size());
      file_ = std::move(response.file);
      file_offset_ = 0;
      http::async_write(stream_, *head,
                        [self = shared_from_this(), head, after, concluding](beast::error_code ec, std::size_t) {
                          if (ec) return self->finish(ec, after, concluding);
                          if (self->head_only_) {
                            self->file_.reset();
                            return self->finish(ec, after, concluding);
                          }
                          self->sendFileChunk(after, concluding);
                        });
      return;
    }
    auto out = std::make_shared<http::response<http::string_body>>();
    fillHead(*out, response, after);
    out->content_length(response.body.size());
    if (!head_only_) out->body() = std::move(response.body);
    http::async_write(stream_, *out,
                      [self = shared_from_this(), out, after, concluding](beast::error_code ec, std::size_t) {
                        self->finish(ec, after, concluding);
                      });
  }

  // The proxy goes out from disk a chunk at a time; its descriptor was opened
  // as a regular file, so reading it never waits on another process.
  void sendFileChunk(After after, bool concluding) {
    if (file_offset_ >= file_->size()) {
      file_.reset();
      return finish({}, after, concluding);
    }
    if (chunk_.size() != kFileChunk) chunk_.resize(kFileChunk);
    std::uint64_t left = file_->size() - file_offset_;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kFileChunk));
    ssize_t got = ::pread(file_->fd(), chunk_.data(), want, static_cast<off_t>(file_offset_));
    if (got <= 0) {
      // The file shrank or failed under us: the promised length cannot be kept.
      file_.reset();
      return finish(asio::error::broken_pipe, After::Close, concluding);
    }
    file_offset_ += static_cast<std::uint64_t>(got);
    stream_.expires_after(kWriteDeadline);
    asio::async_write(stream_, asio::buffer(chunk_.data(), static_cast<std::size_t>(got)),
                      [self = shared_from_this(), after, concluding](beast::error_code ec, std::size_t) {
                        if (ec) {
                          self->file_.reset();
                          return self->finish(ec, after, concluding);
                        }
                        self->sendFileChunk(after, concluding);
                      });
  }

  void finish(beast::error_code ec, After after, bool concluding) {
    chunk_ = {};
    if (concluding) {
      // The answer to the conclusion has been written (or the browser went
      // away): the run ends now.
      closeGracefully();
      return server_.stop();
    }
    if (ec || after == After::Close || server_.stopping) return closeGracefully();
    awaitNextHead();
  }

  // Our side is finished; the peer sees the end of the response, not a reset,
  // unless it is still sending a body we chose not to read.
  void closeGracefully() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  LoopbackServer::Impl& server_;
  beast::tcp_stream stream_;
  // Bounded so that a head can never make it grow past the head limit.
  beast::flat_buffer buffer_{kHeadLimit + 4096};
  std::optional<http::request_parser<http::string_body>> parser_;
  Request request_;
  bool head_only_ = false;
  bool keep_alive_ = true;
  std::optional<OpenFile> file_;
  std::uint64_t file_offset_ = 0;
  std::vector<char> chunk_;
};

}  // namespace

void LoopbackServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or memory: try again shortly instead of spinning.
      accept_retry.expires_after(kAcceptRetry);
      accept_retry.async_wait([this](beast::error_code wait_error) {
        if (!wait_error && !stopping) accept();
      });
      return;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Connection>(*this, std::move(socket))->start();
    accept();
  });
}

void LoopbackServer::Impl::stop() {
  if (stopping) return;
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  accept_retry.cancel();
  // Closing only cancels: the connections leave the set when their last
  // handler has run.
  std::vector<Connection*> open(connections.begin(), connections.end());
  for (Connection* connection : open) connection->close();
}

OpenFile::OpenFile(OpenFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

int OpenFile::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackServer::~LoopbackServer() = default;

std::expected<std::unique_ptr<LoopbackServer>, LaunchError> bindLoopback(std::uint16_t port) {
  // A browser that closes a connection early must cost a write error, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();

  auto impl = std::make_unique<LoopbackServer::Impl>();
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto failed = [port](const beast::error_code& ec) {
    return std::unexpected(LaunchError::plain("cannot bind 127.0.0.1:" + std::to_string(port) +
                                              ": " + osErrorText(ec.value())));
  };
  beast::error_code ec;
  impl->acceptor.open(endpoint.protocol(), ec);
  if (ec) return failed(ec);
  // SO_REUSEADDR only rebinds over TIME_WAIT; without SO_REUSEPORT a second
  // process cannot bind this port while we hold it.
  impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return failed(ec);
  impl->acceptor.bind(endpoint, ec);
  if (ec) return failed(ec);
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed(ec);
  auto local = impl->acceptor.local_endpoint(ec);
  if (ec || !local.address().is_v4()) {
    return std::unexpected(LaunchError::plain("server bound to a non-IP address"));
  }
  impl->port = local.port();
  return std::make_unique<LoopbackServer>(std::move(impl));
}

std::uint16_t boundPort(const LoopbackServer& server) { return server.impl().port; }

std::optional<RunOutcome> serveRequests(LoopbackServer& server, const std::string& token,
                                        const Session& session, RecordSink& sink) {
  auto& impl = server.impl();
  impl.token = &token;
  impl.session = &session;
  impl.sink = &sink;
  // Lane loading left its freed buffers in the heap for reuse; serving needs
  // none of them, so they go back to the system.
  ::malloc_trim(0);
  if (!impl.stopping) impl.accept();
  for (;;) {
    try {
      impl.io.run();
      break;
    } catch (const std::exception&) {
      // An allocation inside the HTTP layer failed (or the layer threw): the
      // connection whose handler threw has been let go; everyone else is
      // served on.
    }
  }
  impl.token = nullptr;
  impl.session = nullptr;
  impl.sink = nullptr;
  return std::move(impl.outcome);
}

void stopServing(LoopbackServer& server) {
  auto& impl = server.impl();
  asio::post(impl.io, [&impl] { impl.stop(); });
}

std::expected<std::string, LaunchError> newAccessToken() {
  auto token = randomHexId();
  if (!token) return std::unexpected(LaunchError::plain(token.error()));
  return *token;
}

}  // namespace qm
