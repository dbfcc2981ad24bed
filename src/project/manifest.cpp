#include "project/project.h"
// FIXME: placeholder until this module is implemented.
namespace qm {
std::expected<ProjectManifest, LaunchError> loadManifest(const std::filesystem::path&) { return std::unexpected(LaunchError::plain("not implemented")); }
bool projectToolOnPath() { return false; }
}  // namespace qm
