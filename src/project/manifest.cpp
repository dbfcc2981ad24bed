#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "common/file_io.h"
#include "common/json_text.h"
#include "common/text.h"
#include "project/project.h"

namespace qm {
namespace {

constexpr const char* kManifestName = "quellmark.project.json";

// nlohmann/json reports where it stopped as a count of bytes read (one past
// the input when it hit the end); lines and columns are counted in bytes from 1.
std::string syntaxErrorReason(std::string_view bytes, const nlohmann::json::parse_error& error) {
  const std::size_t read = error.byte;
  const std::size_t seen = std::min(read, bytes.size());
  const std::string_view before = bytes.substr(0, seen);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t column = last_newline == std::string_view::npos ? read : read - (last_newline + 1);

  // what() is "[json.exception.parse_error.101] parse error at line L, column C:
  // syntax error while parsing value - {detail}"; keep only the detail part.
  std::string_view description = error.what();
  if (auto colon = description.find(": "); colon != std::string_view::npos)
    description.remove_prefix(colon + 2);
  if (description.starts_with("syntax error ")) description.remove_prefix(13);
  // The parser echoes the bytes it read, which may be the invalid UTF-8 itself.
  return "syntax error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": " + lossyUtf8(description);
}

bool hasString(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_string();
}

// `inputs` or `outputs` of one derivation: absent is empty; otherwise the
// reason text of the first problem.
std::expected<std::vector<std::string>, std::string> stringList(const Json& derivation,
                                                                const char* key,
                                                                const std::string& where) {
  std::vector<std::string> list;
  auto it = derivation.find(key);
  if (it == derivation.end()) return list;
  if (!it->is_array()) return std::unexpected(where + "." + key + " is not an array");
  for (const Json& element : *it) {
    if (!element.is_string()) return std::unexpected(where + "." + key + " holds a non-string");
    list.push_back(element.get<std::string>());
  }
  return list;
}

// The checks after parsing, in their fixed order; a failure is the reason text.
std::expected<ProjectManifest, std::string> readManifest(const Json& document) {
  ProjectManifest manifest;
  // find() answers end() on a non-object, so a top-level array lands here too.
  auto project = document.find("project");
  if (project == document.end() || !hasString(*project, "id"))
    return std::unexpected("missing string \"project.id\"");
  manifest.id = (*project)["id"].get<std::string>();

  auto assets = document.find("assets");
  if (assets == document.end() || !assets->is_array())
    return std::unexpected("missing array \"assets\"");
  for (std::size_t i = 0; i < assets->size(); ++i) {
    const Json& asset = (*assets)[i];
    for (const char* key : {"id", "path", "sha256"}) {
      if (!hasString(asset, key))
        return std::unexpected("assets[" + std::to_string(i) + "] missing string \"" + key + "\"");
    }
    manifest.assets.push_back({asset["id"].get<std::string>(), asset["path"].get<std::string>(),
                               asset["sha256"].get<std::string>()});
  }

  auto derivations = document.find("derivations");
  if (derivations == document.end()) return manifest;
  if (!derivations->is_array()) return std::unexpected("\"derivations\" is not an array");
  for (std::size_t i = 0; i < derivations->size(); ++i) {
    const Json& derivation = (*derivations)[i];
    const std::string where = "derivations[" + std::to_string(i) + "]";
    if (!hasString(derivation, "id")) return std::unexpected(where + " missing string \"id\"");
    auto inputs = stringList(derivation, "inputs", where);
    if (!inputs) return std::unexpected(inputs.error());
    auto outputs = stringList(derivation, "outputs", where);
    if (!outputs) return std::unexpected(outputs.error());
    manifest.derivations.push_back(
        {derivation["id"].get<std::string>(), std::move(*inputs), std::move(*outputs)});
  }
  return manifest;
}

}  // namespace

std::expected<ProjectManifest, LaunchError> loadManifest(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kManifestName;
  const std::string shown = displayPath(path);

  auto bytes = readWholeFile(path);
  if (!bytes) {
    // Only absence counts as missing; a file where the project directory
    // should be (ENOTDIR) is a manifest that cannot be read.
    if (bytes.error() == ENOENT)
      return std::unexpected(LaunchError::manifestMissing(shown));
    return std::unexpected(LaunchError::manifestUnreadable(shown, osErrorText(bytes.error())));
  }

  if (nestsDeeperThan(*bytes, kMaxJsonNesting)) {
    return std::unexpected(LaunchError::manifestInvalid(
        shown, "nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels"));
  }
  Json document;
  try {
    document = Json::parse(*bytes);
  } catch (const nlohmann::json::parse_error& error) {
    return std::unexpected(LaunchError::manifestInvalid(shown, syntaxErrorReason(*bytes, error)));
  } catch (const std::exception& error) {
    // Only allocation failure is left to throw here; it still must not escape.
    return std::unexpected(LaunchError::manifestUnreadable(shown, error.what()));
  }
  auto manifest = readManifest(document);
  if (!manifest) return std::unexpected(LaunchError::manifestInvalid(shown, manifest.error()));
  manifest->dir = dir;
  return std::move(*manifest);
}

bool projectToolOnPath() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest = path;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::path(dir) / "quellmark-project", error))
      return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace qm
