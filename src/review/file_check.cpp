/*
 * Compares the files a record names with their recorded SHA-256 digests. checkFiles hashes the
 * files the user gave. It then builds the expected files from the record's candidates plus, with a
 * manifest, the candidates' shared source, and runs look on each. A Digests cache shared across
 * all of this hashes each path once. look tries the given files first, then each place in order.
 * Given files matching no expected digest come after the expected ones, then unreadable given
 * files.
 */
#include "review/file_check.h"

#include <map>
#include <optional>

#include "common/text.h"
#include "project/project.h"
#include "review/record_input.h"
#include "review/review_text.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Outcome = FileCheck::Outcome;

struct Expected {
  std::string label;
  std::string path;    // as recorded
  std::string sha256;  // as recorded
  std::string asset;
  std::vector<fs::path> places;  // where to look, in order
  bool recorded_first = false;   // places[0] is the path the record (or manifest) gives
  // Named in the message when the first place has other content and recorded_first is set.
  const char* own_place = "the recorded path";
};

bool isDigest(std::string_view text) {
  // Requires exactly 64 lowercase hex digits; uppercase or short digests make the check Unchecked.
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Each file is hashed once however many candidates look at it.
class Digests {
 public:
  // The returned reference points into the std::map, which keeps it valid while later calls
  // insert. Failures are cached too, so a bad path is opened only once.
  const std::expected<std::string, std::string>& of(const fs::path& path) {
    auto it = known_.find(path.native());
    if (it != known_.end()) return it->second;
    std::expected<std::string, std::string> digest = std::unexpected(std::string());
    auto input = openReviewInput(path);
    if (!input) {
      digest = std::unexpected(input.error());
    } else if (input->fromPipe() && input->size() > kMaxRecordBytes) {
      // Input through a pipe over the record size limit is refused; the shift turns bytes into
      // whole MiB for the message.
      digest = std::unexpected("more than " + std::to_string(kMaxRecordBytes >> 20) +
                               " MiB through a pipe; name the file itself");
    } else if (auto read = input->digest(); !read) {
      digest = std::unexpected(read.error());
    } else {
      digest = read->sha256;
    }
    return known_.emplace(path.native(), std::move(digest)).first->second;
  }

 private:
  std::map<std::string, std::expected<std::string, std::string>> known_;
};

std::optional<const ManifestAsset*> assetWithId(const ProjectManifest& manifest, const std::string& id) {
  for (const auto& asset : manifest.assets)
    if (asset.id == id) return &asset;
  return std::nullopt;
}

std::vector<Expected> candidatesOf(const Json& record, const FileSearch& search) {
  std::vector<Expected> expected;
  const Json* candidates = memberOf(record, "candidates");
  if (candidates == nullptr || !candidates->is_array()) return expected;
  for (const auto& candidate : *candidates) {
    Expected one{textMember(candidate, "label"), textMember(candidate, "path"),
                 textMember(candidate, "sha256"), textMember(candidate, "asset"), {}, false, "the recorded path"};
    if (!one.path.empty()) {
      // A relative path was relative to where the session was launched,
      // which by default is where the record was written.
      one.places.push_back(search.record_dir / one.path);
      one.recorded_first = true;
      // A relative path is also tried as given, against the current directory. With an empty
      // record_dir the first place already is that path, so it is not added twice. An absolute
      // path replaces record_dir in the join above.
      if (fs::path(one.path).is_relative() && !search.record_dir.empty()) one.places.push_back(one.path);
    }
    if (search.manifest != nullptr) {
      for (const auto& asset : search.manifest->assets) {
        // Manifest assets match by the candidate's asset id or by equal digest, and each match
        // adds its source lane path after the recorded places.
        if ((!one.asset.empty() && asset.id == one.asset) || asset.sha256 == one.sha256)
          one.places.push_back(sourceLaneSpec(*search.manifest, asset).path);
      }
    }
    expected.push_back(std::move(one));
  }
  return expected;
}

// The candidates' shared source, as a project launch would find it.
std::optional<Expected> sourceOf(const std::vector<Expected>& candidates, const ProjectManifest& manifest) {
  // Only the first two candidates are used, and both must name manifest assets by id.
  if (candidates.size() < 2) return std::nullopt;
  auto a = assetWithId(manifest, candidates[0].asset);
  auto b = assetWithId(manifest, candidates[1].asset);
  if (!a || !b) return std::nullopt;
  auto source = sharedSource(manifest, ResolvedRef{*a, nullptr}, ResolvedRef{*b, nullptr});
  if (!source || !*source) return std::nullopt;
  const ManifestAsset& asset = ***source;
  const fs::path path = sourceLaneSpec(manifest, asset).path;
  // Marked recorded_first, so a mismatch at this path reads as the manifest's path.
  return Expected{"SRC", displayPath(path), asset.sha256, asset.id, {path}, true, "the manifest's path"};
}

FileCheck look(const Expected& expected, const std::vector<std::pair<fs::path, std::string>>& given,
               Digests& digests) {
  FileCheck check{expected.label, fileName(expected.path), expected.path, expected.sha256,
                  Outcome::NotFound, {}, {}};
  if (!isDigest(expected.sha256)) {
    check.outcome = Outcome::Unchecked;
    check.detail = "the record gives no SHA-256 to compare with";
    return check;
  }
  // A given file with the right digest wins over every place, whatever order the places are in.
  for (const auto& [file, digest] : given) {
    if (digest == expected.sha256) {
      check.outcome = Outcome::Matches;
      check.found_at = displayPath(file);
      check.detail = "given as " + check.found_at;
      return check;
    }
  }
  std::optional<std::size_t> differing;
  for (std::size_t i = 0; i < expected.places.size(); ++i) {
    const auto& digest = digests.of(expected.places[i]);
    if (digest && *digest == expected.sha256) {
      check.outcome = Outcome::Matches;
      check.found_at = displayPath(expected.places[i]);
      // No detail is set when the file is found at the recorded path, since that is where it was
      // expected.
      if (i > 0 || !expected.recorded_first) check.detail = "found at " + check.found_at;
      return check;
    }
    // The first readable place with other content is kept. The first read error only fills detail
    // until a Differs message overwrites it.
    if (digest && !differing) differing = i;
    if (!digest && check.detail.empty()) check.detail = displayPath(expected.places[i]) + ": " + digest.error();
  }
  // Differs outranks read errors. If every place failed to read, NotFound keeps the first error;
  // with no places, the detail says so.
  if (differing) {
    check.outcome = Outcome::Differs;
    check.found_at = displayPath(expected.places[*differing]);
    check.detail = *differing == 0 && expected.recorded_first
                       ? std::string("the file at ") + expected.own_place + " has other content"
                       : "the file at " + check.found_at + " has other content";
  } else if (check.detail.empty()) {
    check.detail = "the record gives no path to look at";
  }
  return check;
}

}  // namespace

std::vector<FileCheck> checkFiles(const Json& record, const FileSearch& search) {
  Digests digests;
  std::vector<std::pair<fs::path, std::string>> given;
  std::vector<FileCheck> unusable;
  for (const auto& file : search.files) {
    const auto& digest = digests.of(file);
    if (digest) {
      given.emplace_back(file, *digest);
    } else {
      unusable.push_back(FileCheck{"", fileName(displayPath(file)), displayPath(file), "",
                                   Outcome::Unreadable, {}, digest.error()});
    }
  }

  std::vector<Expected> expected = candidatesOf(record, search);
  if (search.manifest != nullptr)
    if (auto source = sourceOf(expected, *search.manifest)) expected.push_back(std::move(*source));

  std::vector<FileCheck> checks;
  for (const auto& one : expected) checks.push_back(look(one, given, digests));
  for (const auto& [file, digest] : given) {
    bool used = false;
    // A given file counts as used when any expected entry records its digest, even one it was not
    // found for.
    for (const auto& one : expected) used = used || one.sha256 == digest;
    if (!used)
      checks.push_back(FileCheck{"", fileName(displayPath(file)), displayPath(file), digest,
                                 Outcome::NoCandidate, {}, {}});
  }
  // Unreadable given files always come last in the result.
  checks.insert(checks.end(), unusable.begin(), unusable.end());
  return checks;
}

}  // namespace qm
