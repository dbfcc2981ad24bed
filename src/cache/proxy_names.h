#pragma once
// The names the proxy cache holds: "{sha256}.{flac|wav}" and, while a proxy
// is written, "{proxy name}.{process id}.tmp".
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

// The process id in a temporary name (of a proxy or a facts file), or
// nullopt for any other name.
std::optional<pid_t> temporaryOwner(std::string_view name);

}  // namespace qm
