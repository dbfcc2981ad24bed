/*
 * Decides which names belong to the proxy cache and builds temporary names. A proxy, facts or
 * checksums name is 64 lowercase hexadecimal digits plus a fixed extension, and a temporary
 * appends a decimal process id and ".tmp" to one of those, which temporaryOwner parses back.
 */
#include "cache/proxy_names.h"

#include <charconv>
#include <limits>

#include "cache/proxy_cache.h"

namespace qm {

// FLAC carries at most 8 channels; wider sources go into WAVE_FORMAT_EXTENSIBLE.
constexpr std::uint16_t kMaxFlacChannels = 8;

ProxyKind proxyKindFor(std::uint16_t channels) {
  return channels <= kMaxFlacChannels ? ProxyKind::Flac : ProxyKind::Wav;
}

const char* proxyExtension(ProxyKind kind) { return kind == ProxyKind::Flac ? "flac" : "wav"; }

std::string proxyTemporaryName(const std::string& proxy_name, pid_t pid) {
  return proxy_name + "." + std::to_string(pid) + ".tmp";
}

namespace {

// The extension after a name's 64 lowercase hexadecimal digits, or nullopt.
std::optional<std::string_view> afterDigest(std::string_view name) {
  constexpr std::size_t kDigits = 64;
  // The `<=` demands at least one character after the digits, and uppercase hexadecimal is
  // rejected.
  if (name.size() <= kDigits) return std::nullopt;
  for (std::size_t i = 0; i < kDigits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return name.substr(kDigits);
}

}  // namespace

bool isProxyName(std::string_view name) {
  auto extension = afterDigest(name);
  return extension && extension->size() > 1 && extension->front() == '.' &&
         (extension->substr(1) == proxyExtension(ProxyKind::Flac) || extension->substr(1) == proxyExtension(ProxyKind::Wav));
}

bool isFactsName(std::string_view name) {
  auto extension = afterDigest(name);
  return extension && *extension == ".facts.json";
}

bool isChecksumsName(std::string_view name) {
  auto extension = afterDigest(name);
  return extension && *extension == ".crc";
}

std::optional<pid_t> temporaryOwner(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  // The last dot separates the pid, so "{digest}.facts.json.4242.tmp" splits into a facts name and
  // "4242".
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || !(isProxyName(name.substr(0, dot)) || isFactsName(name.substr(0, dot)) ||
                                          isChecksumsName(name.substr(0, dot))))
    return std::nullopt;
  const std::string_view digits = name.substr(dot + 1);
  // A leading zero, "0" itself included, is rejected, so each pid has one spelling; a '+' fails
  // parsing, a '-' yields a non-positive value, and values beyond pid_t are refused.
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  long long pid = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0 ||
      pid > std::numeric_limits<pid_t>::max())
    return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace qm
