#pragma once
// A raw client socket on 127.0.0.1 for tests that must control every byte a
// connection sends and see every byte it receives.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace qm::test {

// Closed with the object.
class RawClient {
 public:
  // A receive buffer set before connecting keeps the kernel from taking in
  // much more than the test reads.
  explicit RawClient(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Sends `filler` repeatedly, never blocking, until `limit` bytes have gone
  // out or the server answers or ends the connection; returns the bytes sent.
  std::size_t sendUntilAnswered(const std::string& filler, std::size_t limit) {
    std::size_t sent = 0;
    while (sent < limit) {
      pollfd events{fd_, POLLIN | POLLOUT, 0};
      if (::poll(&events, 1, 30000) <= 0) break;
      if (events.revents & (POLLIN | POLLHUP | POLLERR)) break;
      ssize_t n = ::send(fd_, filler.data(), std::min(filler.size(), limit - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }
  // What one read returns, at most `limit` bytes; empty once the server has
  // ended the connection (or after a generous wait that guards against a hang).
  std::string receiveSome(std::size_t limit, int seconds = 30) {
    timeval wait{seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string received(limit, '\0');
    ssize_t n = ::recv(fd_, received.data(), limit, 0);
    received.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return received;
  }
  // Whether anything arrives (or the connection ends) within `milliseconds`.
  bool answersWithin(int milliseconds) {
    pollfd events{fd_, POLLIN, 0};
    return ::poll(&events, 1, milliseconds) > 0;
  }
  // Everything that arrives until the server ends the connection (bounded by a
  // generous wait that only guards against a hang).
  std::string receiveAll(int seconds = 30) {
    timeval wait{seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string received;
    char buffer[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return received;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace qm::test
