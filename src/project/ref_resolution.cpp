#include "project/project.h"
// FIXME: placeholder until this module is implemented.
namespace qm {
std::expected<ResolvedRef, LaunchError> resolveRef(const ProjectManifest&, const std::string&) { return std::unexpected(LaunchError::plain("not implemented")); }
LaneSpec laneSpecFor(const ProjectManifest&, const ResolvedRef&) { return {}; }
std::expected<std::optional<const ManifestAsset*>, LaunchError> sharedSource(const ProjectManifest&, const ResolvedRef&, const ResolvedRef&) { return std::optional<const ManifestAsset*>{}; }
LaneSpec sourceLaneSpec(const ProjectManifest&, const ManifestAsset&) { return {}; }
}  // namespace qm
