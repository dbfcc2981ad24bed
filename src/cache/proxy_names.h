#pragma once
// The names the proxy cache holds: "{sha256}.{flac|wav}", the facts and
// checksums beside it and, while one is written, "{name}.{process id}.tmp".
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace qm {

std::string proxyTemporaryName(const std::string& proxy_name, pid_t pid);

// 64 lowercase hexadecimal digits, then ".flac" or ".wav".
bool isProxyName(std::string_view name);

// 64 lowercase hexadecimal digits, then ".facts.json": what the cache knows
// about that content, kept and pruned with its proxy.
bool isFactsName(std::string_view name);

// 64 lowercase hexadecimal digits, then ".crc": the block checksums of that
// content's WAV proxy, kept and pruned with it.
bool isChecksumsName(std::string_view name);

// The process id in a temporary name (of a proxy, a facts or a checksums
// file), or nullopt for any other name.
std::optional<pid_t> temporaryOwner(std::string_view name);

}  // namespace qm
