/*
 * Turns a command-line ref into an asset of a loaded manifest. A ref holding "/" or "\" is refused
 * as a raw path, "name@derivation" is matched by file stem among that derivation's outputs, and
 * anything else is looked up by exact asset id. Each failure message lists what the manifest does
 * know, so the user can correct the ref. A ResolvedRef points into the manifest it came from, so
 * that manifest must outlive it. sharedSource compares what two resolved candidates could have
 * been made from, and the lane-spec helpers join asset paths onto the manifest directory.
 */
#include <algorithm>
#include <string_view>

#include "common/text.h"
#include "project/project.h"

namespace qm {
namespace {

// Joins with ", "; an empty list gives an empty string, so messages then end right after their
// label, as in "Known ids: ".
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += items[i];
  }
  return text;
}

// An asset as lists show it: "id (path)", the path as written in the manifest.
std::string assetList(const std::vector<const ManifestAsset*>& assets) {
  std::vector<std::string> shown;
  for (const ManifestAsset* asset : assets) shown.push_back(asset->id + " (" + asset->path + ")");
  return joined(shown);
}

// When ids repeat, the first asset in manifest order wins.
const ManifestAsset* firstAssetWithId(const ProjectManifest& manifest, std::string_view id) {
  for (const ManifestAsset& asset : manifest.assets)
    if (asset.id == id) return &asset;
  return nullptr;
}

// std::unique only drops adjacent repeats, so the sort must come first.
void sortUnique(std::vector<std::string>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The comparison is exact and case-sensitive, so "Mix" does not find "mix".
std::expected<ResolvedRef, LaunchError> resolveAssetId(const ProjectManifest& manifest,
                                                       const std::string& ref) {
  std::vector<const ManifestAsset*> matches;
  for (const ManifestAsset& asset : manifest.assets)
    if (asset.id == ref) matches.push_back(&asset);
  if (matches.size() == 1) return ResolvedRef{matches.front(), nullptr};
  // Duplicate ids are listed in manifest order with their paths, so the user can tell them apart.
  if (matches.size() > 1)
    return std::unexpected(LaunchError::ambiguous("id " + quoteText(ref) + " names " +
                                                  std::to_string(matches.size()) +
                                                  " assets: " + assetList(matches)));
  // Sorted and deduplicated, so a repeated id such as "dup" is offered once.
  std::vector<std::string> known;
  for (const ManifestAsset& asset : manifest.assets) known.push_back(asset.id);
  sortUnique(known);
  return std::unexpected(LaunchError::noMatch("no asset with id " + quoteText(ref) +
                                              " in the project. Known ids: " + joined(known)));
}

std::expected<ResolvedRef, LaunchError> resolveOutput(const ProjectManifest& manifest,
                                                      const std::string& name,
                                                      const std::string& derivation_id) {
  // find_if takes the first derivation with this id; a later derivation with the same id is never
  // consulted.
  auto derivation = std::find_if(manifest.derivations.begin(), manifest.derivations.end(),
                                 [&](const ManifestDerivation& d) { return d.id == derivation_id; });
  if (derivation == manifest.derivations.end()) {
    // Unlike the asset ids, these are kept in manifest order with repeats.
    std::vector<std::string> known;
    for (const ManifestDerivation& d : manifest.derivations) known.push_back(d.id);
    return std::unexpected(LaunchError::noMatch("no derivation " + quoteText(derivation_id) +
                                                " in the project. Known derivations: " +
                                                joined(known)));
  }

  // Outputs naming no asset are dropped silently: the manifest may list
  // products that were never imported.
  std::vector<const ManifestAsset*> outputs;
  for (const std::string& id : derivation->outputs)
    if (const ManifestAsset* asset = firstAssetWithId(manifest, id)) outputs.push_back(asset);

  // The name is compared with the stem of each output's path, not with its asset id, so "mix"
  // matches both "out/mix.wav" and "out/mix.flac", while "mix.wav" matches neither.
  std::vector<const ManifestAsset*> matches;
  for (const ManifestAsset* asset : outputs)
    if (fileStem(asset->path) == name) matches.push_back(asset);
  if (matches.size() == 1) return ResolvedRef{matches.front(), &*derivation};
  if (matches.size() > 1)
    return std::unexpected(LaunchError::ambiguous(
        std::to_string(matches.size()) + " outputs of derivation " + quoteText(derivation_id) +
        " share basename " + quoteText(name) + ": " + assetList(matches)));
  // Lists only outputs that named an asset, so it is empty when none did.
  return std::unexpected(LaunchError::noMatch("no output of derivation " +
                                              quoteText(derivation_id) + " has basename " +
                                              quoteText(name) + ". Outputs: " + assetList(outputs)));
}

// What a candidate may have been made from: its own derivation's inputs, or,
// for a bare asset id, the inputs of every derivation that produced it.
std::vector<std::string> possibleSources(const ProjectManifest& manifest, const ResolvedRef& ref) {
  // The derivation form narrows the sources to that one derivation's inputs.
  if (ref.derivation != nullptr) return ref.derivation->inputs;
  std::vector<std::string> sources;
  for (const ManifestDerivation& derivation : manifest.derivations) {
    // Concatenated, not merged: an input shared by two producers appears twice, and sharedSource
    // deduplicates later.
    if (std::find(derivation.outputs.begin(), derivation.outputs.end(), ref.asset->id) !=
        derivation.outputs.end())
      sources.insert(sources.end(), derivation.inputs.begin(), derivation.inputs.end());
  }
  return sources;
}

}  // namespace

// Walks components from the end, skipping empty ones and "." and stopping at the first other one.
// Example: "a/b.wav/./" skips "", ".", "" and takes "b.wav", giving "b". Backslash is not a
// separator.
std::string fileStem(std::string_view path) {
  std::string_view last;
  while (!path.empty()) {
    const std::size_t slash = path.rfind('/');
    const std::string_view component =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (component.empty() || component == ".") continue;
    last = component;
    break;
  }
  // A final ".." names no file, so its stem is empty.
  if (last.empty() || last == "..") return {};
  const std::size_t dot = last.rfind('.');
  // A leading dot is part of the name, so ".hidden" keeps it whole; "take." loses only its
  // trailing dot.
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

std::expected<ResolvedRef, LaunchError> resolveRef(const ProjectManifest& manifest,
                                                   const std::string& ref) {
  // Checked before '@', so "mix/x@master" is a raw path, not a derivation ref.
  if (ref.find_first_of("/\\") != std::string::npos)
    return std::unexpected(LaunchError::rawPath(ref));
  // Splits at the first '@': "a@b@c" looks for name "a" in derivation "b@c", and "@" gives an
  // empty name and an empty derivation id.
  if (const std::size_t at = ref.find('@'); at != std::string::npos)
    return resolveOutput(manifest, ref.substr(0, at), ref.substr(at + 1));
  return resolveAssetId(manifest, ref);
}

// Starts from the source lane's path and hash, then adds the two ids that mark it as a candidate
// lane.
LaneSpec laneSpecFor(const ProjectManifest& manifest, const ResolvedRef& ref) {
  LaneSpec lane_spec = sourceLaneSpec(manifest, *ref.asset);
  lane_spec.asset = ref.asset->id;
  lane_spec.project = manifest.id;
  return lane_spec;
}

// Takes A's possible sources that B also has. Example: derivation d with inputs {src, a} and
// outputs {a, b} gives both candidates {src, a}; "a" is skipped as a candidate's own id, leaving
// "src".
std::expected<std::optional<const ManifestAsset*>, LaunchError> sharedSource(
    const ProjectManifest& manifest, const ResolvedRef& a, const ResolvedRef& b) {
  const std::vector<std::string> of_b = possibleSources(manifest, b);
  std::vector<std::string> shared;
  for (const std::string& id : possibleSources(manifest, a)) {
    if (id == a.asset->id || id == b.asset->id) continue;
    if (std::find(of_b.begin(), of_b.end(), id) != of_b.end()) shared.push_back(id);
  }
  // Deduplicating here makes repeated inputs count once, and the sorted list gives a stable
  // message.
  sortUnique(shared);
  if (shared.empty()) return std::optional<const ManifestAsset*>();
  if (shared.size() > 1)
    return std::unexpected(LaunchError::sourceAmbiguous(
        "candidates " + a.asset->id + " and " + b.asset->id + " share " +
        std::to_string(shared.size()) + " possible sources: " + joined(shared) +
        ". Pass --exclude-source to omit the SRC lane."));
  // A source id that no asset carries cannot be played, so there is no SRC lane.
  if (const ManifestAsset* source = firstAssetWithId(manifest, shared.front()))
    return std::optional<const ManifestAsset*>(source);
  return std::optional<const ManifestAsset*>();
}

// Sets only the path and hash, leaving the asset and project ids unset.
LaneSpec sourceLaneSpec(const ProjectManifest& manifest, const ManifestAsset& source) {
  LaneSpec lane_spec;
  // operator/ lets an absolute asset path replace the project directory.
  lane_spec.path = manifest.dir / source.path;
  lane_spec.expected_sha256 = source.sha256;
  return lane_spec;
}

}  // namespace qm
