/*
 * Turns a LaunchError into the sentence shown to the user. The kind chooses the template, and the
 * template is filled from the fields that kind uses. Each kind is built through a named factory.
 * Every factory goes through one helper that sets kind, path and detail; hashMismatch alone also
 * sets asset, expected and actual. Kinds without a template return their detail unchanged.
 */
#include "common/launch_error.h"

#include "common/text.h"

namespace qm {

std::string LaunchError::message() const {
  switch (kind) {
    case Kind::ManifestMissing: return "no project manifest at " + path;
    case Kind::ManifestUnreadable: return "cannot read the project manifest " + path + ": " + detail;
    case Kind::ManifestInvalid: return "invalid project manifest " + path + ": " + detail;
    case Kind::RawPath:
      // The ref is quoted with escapes, so quotes and control characters typed into it cannot
      // break the message or hide inside it.
      return quoteText(detail) +
             " looks like a path, but --project takes manifest refs (an asset id, or name@derivation)";
    case Kind::Unreadable: return "cannot read " + path + ": " + detail;
    case Kind::Undecodable: return "cannot decode " + path + ": " + detail;
    case Kind::Unmeasurable:
      return "cannot measure the loudness of " + path + " for --loudness-match: " + detail;
    case Kind::HashMismatch:
      return "asset " + asset + " (" + path + ") does not match the manifest: expected sha256 " +
             expected + ", found " + actual;
    case Kind::Randomness: return "cannot read OS randomness for the blind session: " + detail;
    case Kind::NoMatch:
    // These kinds carry a sentence the caller wrote, whole, in detail.
    case Kind::Ambiguous:
    case Kind::SourceAmbiguous:
    case Kind::BlindRefused:
    case Kind::Plain: return detail;
  }
  // Reached only when kind holds a value that is none of the enumerators, such as one produced by
  // a cast.
  return detail;
}

namespace {
// Leaves asset, expected and actual empty; only hashMismatch fills them afterwards.
LaunchError make(LaunchError::Kind kind, std::string path, std::string detail) {
  LaunchError e;
  e.kind = kind;
  e.path = std::move(path);
  e.detail = std::move(detail);
  return e;
}
}  // namespace

using K = LaunchError::Kind;
LaunchError LaunchError::manifestMissing(std::string p) { return make(K::ManifestMissing, std::move(p), {}); }
LaunchError LaunchError::manifestUnreadable(std::string p, std::string e) { return make(K::ManifestUnreadable, std::move(p), std::move(e)); }
LaunchError LaunchError::manifestInvalid(std::string p, std::string r) { return make(K::ManifestInvalid, std::move(p), std::move(r)); }
// The typed token goes into detail, not path, because message quotes it from there.
LaunchError LaunchError::rawPath(std::string t) { return make(K::RawPath, {}, std::move(t)); }
LaunchError LaunchError::noMatch(std::string m) { return make(K::NoMatch, {}, std::move(m)); }
LaunchError LaunchError::ambiguous(std::string m) { return make(K::Ambiguous, {}, std::move(m)); }
LaunchError LaunchError::sourceAmbiguous(std::string m) { return make(K::SourceAmbiguous, {}, std::move(m)); }
LaunchError LaunchError::unreadable(std::string p, std::string e) { return make(K::Unreadable, std::move(p), std::move(e)); }
LaunchError LaunchError::undecodable(std::string p, std::string r) { return make(K::Undecodable, std::move(p), std::move(r)); }
LaunchError LaunchError::unmeasurable(std::string p, std::string r) { return make(K::Unmeasurable, std::move(p), std::move(r)); }
LaunchError LaunchError::blindRefused(std::string m) { return make(K::BlindRefused, {}, std::move(m)); }
LaunchError LaunchError::randomness(std::string e) { return make(K::Randomness, {}, std::move(e)); }
LaunchError LaunchError::plain(std::string m) { return make(K::Plain, {}, std::move(m)); }
LaunchError LaunchError::hashMismatch(std::string asset, std::string path, std::string expected,
                                      std::string actual) {
  // The detail is left empty: this kind's message reads only path and the three fields set here.
  LaunchError e = make(K::HashMismatch, std::move(path), {});
  e.asset = std::move(asset);
  e.expected = std::move(expected);
  e.actual = std::move(actual);
  return e;
}

}  // namespace qm
