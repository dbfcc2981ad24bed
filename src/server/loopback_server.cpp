#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <csignal>
#include <limits>
#include <list>
#include <new>
#include <sstream>
#include <thread>
#include <utility>

#include "common/os_random.h"
#include "common/text.h"
#include "server/guard.h"
#include "server/head_filter.h"
#include "server/page_gate.h"
#include "server/request_rules.h"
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
// Cookie fields are read apart and never kept (see head_filter.h): a browser
// sends at most 180 cookies of 4 KiB for one host, about 720 KiB, so only a
// client that is no browser meets this cap.
constexpr std::size_t kCookieLimit = 1024 * 1024;
// What one read of a head takes off the socket at a time.
constexpr std::size_t kHeadPiece = 4096;
constexpr std::uint64_t kBodyLimit = 16 * 1024 * 1024;
constexpr auto kHeadDeadline = std::chrono::seconds(10);
constexpr auto kIdleDeadline = std::chrono::seconds(60);
constexpr auto kBodyDeadline = std::chrono::seconds(30);
// A client that takes no bytes for this long is dropped; a slow but steady one
// can take as long as it needs for a large proxy, because the deadline is
// re-armed by every write that moves bytes.
constexpr auto kWriteDeadline = std::chrono::seconds(30);
constexpr std::size_t kFileChunk = 64 * 1024;
// Linux reports a socket writable only once half of its send queue has
// drained, and on loopback the send buffer grows to 4 MiB (the tcp_wmem
// maximum): at 4 KiB/s the first write after it filled would wait over eight
// minutes. Capping the unsent bytes at 32 KiB (writable again below 16 KiB) and
// offering 32 KiB per write leaves at most 48 KiB for the reader to take
// between two writes: twelve seconds at 4 KiB/s. Measured with curl on
// loopback, a 23 MB proxy went at about 450 MB/s uncapped, 230 to 390 MB/s
// with this cap, and 150 MB/s with 16 KiB.
constexpr int kUnsentLowWater = 32 * 1024;
constexpr std::size_t kWritePiece = 32 * 1024;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// Descriptors kept free of connections for what serving itself opens: the
// proxies being sent, the record's files, the project tool's pipes, the event
// loop's own.
constexpr std::size_t kReservedDescriptors = 64;

// Lets a thousand idle connections and the listener fit under the descriptor
// limit: the soft limit is raised as far as the hard one allows. Returns how
// many connections may be open at once.
std::size_t raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::numeric_limits<std::size_t>::max();
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= std::numeric_limits<std::size_t>::max()) {
    return std::numeric_limits<std::size_t>::max();
  }
  auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
  return descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors : descriptors / 2;
}

bool descriptorsShort(const beast::error_code& ec) {
  return ec.category() == boost::system::system_category() && (ec.value() == EMFILE || ec.value() == ENFILE);
}

class Connection;

}  // namespace

struct LoopbackServer::Impl {
  // Declared before the loop: destroying the loop destroys the handlers still
  // pending, and with them connections that take themselves out of this list.
  // Oldest first.
  std::list<Connection*> connections;
  std::size_t connection_limit = std::numeric_limits<std::size_t>::max();
  // Concurrency hint 1: one thread runs the loop. Asio still locks its queue,
  // so the page threads may post their answers to it.
  asio::io_context io{1};
  // Declared after the loop, so destroyed (and joined) before it.
  asio::thread_pool pages{pageThreads()};
  asio::thread_pool conclusions{1};
  PageGate page_gate{io, pageLimits(pageThreads())};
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
  // Closes the oldest connection that has not yet sent a complete request
  // head; false when there is none.
  bool evictIdle();
};

namespace {

// One client connection: read a head, judge it, read the body only when
// admitted, answer, and go on with the next head (pipelined bytes stay in the
// buffer, so answers go out in order). Owned by the handlers in flight.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(LoopbackServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)) {
    place_ = server_.connections.insert(server_.connections.end(), this);
  }
  ~Connection() {
    if (listed_) server_.connections.erase(place_);
    releasePage();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start() { readHead(kHeadDeadline); }

  // Whether it has sent no complete request head yet.
  bool idle() const { return !requested_; }

  // Makes room for a newer connection: closed now, and out of the list at once
  // so that the next eviction takes another.
  void evict() {
    server_.connections.erase(place_);
    listed_ = false;
    close();
  }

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
    filter_.emplace(kHeadLimit, kCookieLimit);
    // Bytes already read (sent right after the last request, or the first of
    // a keep-alive connection's next one) begin this head.
    std::string arrived = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    filterHead(arrived);
  }

  // The head goes through the filter as it arrives; once it is whole, the
  // parser reads it, without its cookies, from the buffer, followed by
  // whatever came after it.
  void filterHead(std::string_view bytes) {
    auto step = filter_->feed(bytes);
    if (step.state == HeadFilter::State::TooLarge) return onHead(http::error::header_limit);
    if (step.state == HeadFilter::State::Done) {
      std::string head = filter_->takeHead();
      filter_.reset();
      bytes.remove_prefix(step.taken);
      const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(bytes.data(), bytes.size())};
      buffer_.commit(asio::buffer_copy(buffer_.prepare(head.size() + bytes.size()), parts));
      head_piece_ = {};
      http::async_read_header(stream_, buffer_, *parser_,
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                self->onHead(ec);
                              });
      return;
    }
    head_piece_.resize(kHeadPiece);
    stream_.async_read_some(asio::buffer(head_piece_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->onHead(ec);
      self->filterHead(std::string_view(self->head_piece_.data(), n));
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

    requested_ = true;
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
    if (!framingIsSound(request_)) return send(plainResponse(400, "bad request"), After::Close, false);
    if (!admitHead(request_, *server_.token, server_.port)) {
      // Whatever body follows is never read: the connection ends with the answer.
      return send(forbiddenResponse(), After::Close, false);
    }
    if (asksAPageWrongly(request_)) return send(methodNotAllowed(), After::Close, false);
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
                       // A malformed, stalled or cut-off body: no route sees the
                       // request, and the connection cannot carry another.
                       if (ec) return self->send(jsonError(400, R"({"error":"unreadable request body"})"), After::Close, false);
                       self->request_.body = std::move(self->parser_->get().body());
                       self->dispatch();
                     });
  }

  void sendBodyTooLarge() {
    send(jsonError(413, R"({"error":"request body larger than 16 MiB"})"), After::Close, false);
  }

  // Our handlers run on the loop's thread, one at a time, except the page
  // route's, which only reads the session and the proxies, and the
  // conclusion's: they run on a page thread or the conclusions' thread and
  // their answer is written from the loop. Until then nothing else touches
  // this connection's request, and the work guard keeps the loop (and with it
  // the session) alive.
  void dispatch() {
    parser_.reset();
    if (decodesAPage(request_)) return askForPage();
    if (judgesABody(request_)) return handleOn(server_.conclusions);
    answer(handle());
  }

  // A page is decoded once the gate has a thread and room for it, or is
  // turned away with 503 when none came in time.
  void askForPage() {
    auto self = shared_from_this();
    page_ = server_.page_gate.ask(
        pageBytesBound(request_, *server_.session), [self] { self->handleOn(self->server_.pages); },
        [self] {
          self->page_.reset();
          self->answer(Handled{pagesBusy(), std::nullopt});
        });
  }

  // The answer goes back to the loop with the last reference the thread
  // held, so the connection always ends on the loop.
  void handleOn(asio::thread_pool& threads) {
    asio::post(threads, [self = shared_from_this(), work = asio::make_work_guard(server_.io)]() mutable {
      Handled handled = self->handle();
      auto& io = self->server_.io;
      asio::post(io, [self = std::move(self), handled = std::move(handled)]() mutable {
        self->answer(std::move(handled));
      });
      work.reset();
    });
  }

  void releasePage() {
    if (page_) server_.page_gate.release(*page_);
    page_.reset();
  }

  // How the gate sees this page while it is written; it never keeps the
  // connection alive.
  PageGate::Writer pageWriter() {
    std::weak_ptr<Connection> weak = weak_from_this();
    return PageGate::Writer{[weak] {
                              auto self = weak.lock();
                              return self ? self->taken_ : std::uint64_t{0};
                            },
                            [weak] {
                              if (auto self = weak.lock()) self->close();
                            }};
  }

  Handled handle() {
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
    return handled;
  }

  void answer(Handled handled) {
    if (page_) server_.page_gate.decoded(*page_, handled.response.body.size(), pageWriter());
    request_ = Request{};
    bool concluding = handled.outcome.has_value();
    if (concluding) server_.outcome = std::move(handled.outcome);
    send(std::move(handled.response), keep_alive_ && !concluding ? After::KeepAlive : After::Close,
         concluding);
  }

  // The status line and headers: the route's own, then the ones every
  // response carries, set here so that no route can leave them out.
  std::string headText(const Response& response, std::uint64_t length, After after) {
    http::response<http::empty_body> head;
    head.result(static_cast<unsigned>(response.status));
    head.version(11);
    for (const auto& header : response.headers) head.insert(header.name, header.value);
    for (const auto& [name, value] : securityHeaders()) head.set(std::string(name), std::string(value));
    head.content_length(length);
    head.keep_alive(after == After::KeepAlive);
    std::ostringstream text;
    text << head.base();
    return std::move(text).str();
  }

  // Writes the response; then closes, ends the run (a concluded record), or
  // reads the next head.
  void send(Response response, After after, bool concluding) {
    std::uint64_t length = response.file ? response.file->size() : response.body.size();
    out_head_ = headText(response, length, after);
    out_body_.clear();
    file_.reset();
    file_offset_ = 0;
    if (!head_only_) {
      out_body_ = std::move(response.body);
      file_ = std::move(response.file);
    }
    pending_ = out_head_;
    taken_ = 0;
    // A page's reader has one deadline for the whole page, however it
    // trickles; everything else may go as slowly as it keeps moving.
    if (page_) stream_.expires_after(pageWriteDeadline(out_head_.size() + out_body_.size()));
    writing_ = Writing::Head;
    after_ = after;
    concluding_ = concluding;
    writePending();
  }

  // One write at a time, each under a fresh deadline, so only a reader that
  // takes nothing for the whole deadline is dropped.
  void writePending() {
    if (pending_.empty()) {
      beast::error_code ec = nextPending();
      if (ec || pending_.empty()) {
        file_.reset();
        return finish(ec, ec ? After::Close : after_, concluding_);
      }
    }
    if (!page_) stream_.expires_after(kWriteDeadline);
    stream_.async_write_some(asio::buffer(pending_.data(), std::min(pending_.size(), kWritePiece)),
                             [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                               if (ec) {
                                 self->file_.reset();
                                 return self->finish(ec, self->after_, self->concluding_);
                               }
                               self->pending_.remove_prefix(n);
                               self->taken_ += n;
                               self->writePending();
                             });
  }

  // After the head comes the body held in memory, or the proxy from disk a
  // chunk at a time; its descriptor was opened as a regular file, so reading
  // it never waits on another process. Leaves nothing pending at the end.
  beast::error_code nextPending() {
    if (writing_ == Writing::Head) {
      writing_ = Writing::Body;
      pending_ = out_body_;
      if (!pending_.empty()) return {};
    }
    if (!file_ || file_offset_ >= file_->size()) return {};
    if (chunk_.size() != kFileChunk) chunk_.resize(kFileChunk);
    std::uint64_t left = file_->size() - file_offset_;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kFileChunk));
    ssize_t got = ::pread(file_->fd(), chunk_.data(), want, static_cast<off_t>(file_offset_));
    // The file shrank or failed under us: the promised length cannot be kept.
    if (got <= 0) return asio::error::broken_pipe;
    file_offset_ += static_cast<std::uint64_t>(got);
    pending_ = std::string_view(chunk_.data(), static_cast<std::size_t>(got));
    return {};
  }

  void finish(beast::error_code ec, After after, bool concluding) {
    releasePage();
    chunk_ = {};
    out_head_ = {};
    out_body_ = {};
    pending_ = {};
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
  std::optional<HeadFilter> filter_;
  std::vector<char> head_piece_;
  Request request_;
  bool head_only_ = false;
  bool keep_alive_ = true;
  bool requested_ = false;
  bool listed_ = true;
  std::list<Connection*>::iterator place_;
  // The response being written: its head, then its body or file.
  enum class Writing { Head, Body };
  Writing writing_ = Writing::Head;
  std::string out_head_;
  std::string out_body_;
  std::optional<OpenFile> file_;
  std::uint64_t file_offset_ = 0;
  std::vector<char> chunk_;
  std::string_view pending_;
  // The page this connection asked for, from the ask until it is written.
  std::optional<PageGate::Id> page_;
  std::uint64_t taken_ = 0;
  After after_ = After::Close;
  bool concluding_ = false;
};

}  // namespace

void LoopbackServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping || ec == asio::error::operation_aborted) return;
    // Out of descriptors: a connection that never sent a request gives way,
    // so a flood of idle ones cannot hold the listener shut.
    if (descriptorsShort(ec) && evictIdle()) return accept();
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
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentLowWater,
                 sizeof kUnsentLowWater);
    std::make_shared<Connection>(*this, std::move(socket))->start();
    if (connections.size() > connection_limit) evictIdle();
    accept();
  });
}

bool LoopbackServer::Impl::evictIdle() {
  auto oldest = std::find_if(connections.begin(), connections.end(),
                             [](const Connection* connection) { return connection->idle(); });
  if (oldest == connections.end()) return false;
  (*oldest)->evict();
  return true;
}

void LoopbackServer::Impl::stop() {
  if (stopping) return;
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  accept_retry.cancel();
  page_gate.close();
  // Closing only cancels: the connections leave the set when their last
  // handler has run.
  std::vector<Connection*> open(connections.begin(), connections.end());
  for (Connection* connection : open) connection->close();
}

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackServer::~LoopbackServer() = default;

std::expected<std::unique_ptr<LoopbackServer>, LaunchError> bindLoopback(std::uint16_t port) {
  // A browser that closes a connection early must cost a write error, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::size_t connection_limit = raiseDescriptorLimit();

  auto impl = std::make_unique<LoopbackServer::Impl>();
  impl->connection_limit = connection_limit;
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
