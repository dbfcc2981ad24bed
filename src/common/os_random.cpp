/*
 * Draws random bytes by opening the configured device, reading until the requested count is filled
 * and closing it again. Also formats bytes as lowercase hex for ids.
 */
#include "common/os_random.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qm {
namespace {
std::string& devicePath() {
  // A function-local static, so the default exists before any draw and the testing hook replaces
  // it for every later draw.
  static std::string path = "/dev/urandom";
  return path;
}
}  // namespace

void setRandomDeviceForTesting(std::string path) { devicePath() = std::move(path); }

std::expected<std::string, std::string> randomBytes(std::size_t count) {
  int fd = ::open(devicePath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string out(count, '\0');
  std::size_t have = 0;
  while (have < count) {
    ssize_t n = ::read(fd, out.data() + have, count - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(saved)));
    }
    // A read of 0 means the device ended before count bytes were read; without this check the loop
    // would never end.
    if (n == 0) {
      ::close(fd);
      return std::unexpected(std::string("unexpected end of file"));
    }
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return out;
}

std::string toHex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // Byte 0xA7 gives digits[0xA] and then digits[7], which is "a7".
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0f]);
  }
  return out;
}

std::expected<std::string, std::string> randomHexId() {
  auto bytes = randomBytes(16);
  if (!bytes) return std::unexpected(bytes.error());
  return toHex(*bytes);
}

}  // namespace qm
