#pragma once
// Project manifests: loading "quellmark.project.json" and resolving refs.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/session.h"
#include "common/launch_error.h"

namespace qm {

struct ManifestAsset {
  std::string id;
  std::string path;
  std::string sha256;
};

struct ManifestDerivation {
  std::string id;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

struct ProjectManifest {
  std::string id;
  std::vector<ManifestAsset> assets;
  std::vector<ManifestDerivation> derivations;
  std::filesystem::path dir;  // as given on the command line
};

struct ResolvedRef {
  const ManifestAsset* asset = nullptr;
  const ManifestDerivation* derivation = nullptr;  // none for the asset-id form
};

// Reads DIR/quellmark.project.json; fails with ManifestMissing, ManifestUnreadable
// or ManifestInvalid. The manifest keeps `dir` exactly as given.
std::expected<ProjectManifest, LaunchError> loadManifest(const std::filesystem::path& dir);

// True when PATH names a directory holding a regular file "quellmark-project".
bool projectToolOnPath();

// A ref is path-like (RawPath), name@derivation, or an asset id; otherwise
// NoMatch or Ambiguous. The result points into `manifest`.
std::expected<ResolvedRef, LaunchError> resolveRef(const ProjectManifest& manifest,
                                                   const std::string& ref);
// The "basename" that name@derivation refs match: the last normal component of
// a "/"-separated path without its final extension; empty when there is none.
std::string fileStem(std::string_view path);

// The lane input of a resolved candidate: its file, expected hash, asset and project ids.
LaneSpec laneSpecFor(const ProjectManifest& manifest, const ResolvedRef& ref);

// The shared source asset of A and B, none, or SourceAmbiguous.
std::expected<std::optional<const ManifestAsset*>, LaunchError> sharedSource(
    const ProjectManifest& manifest, const ResolvedRef& a, const ResolvedRef& b);

// The SRC lane input: path and expected sha256 only.
LaneSpec sourceLaneSpec(const ProjectManifest& manifest, const ManifestAsset& source);

}  // namespace qm
