// Stand-in for the launch path up to the address line, for bench/intake.sh
// while the server is not serving yet: open the cache, build the session,
// prune, print a line shaped like the workbench address, exit.
#include <cstdio>
#include <cstring>
#include <optional>

#include "intake/intake.h"
#include "session/session.h"

int main(int argc, char** argv) {
  using namespace qm;
  std::optional<LaneSpec> source;
  auto loudness = LoudnessMatching::Off;
  auto blind = Blindness::Open;
  std::vector<LaneSpec> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--loudness-match") == 0) {
      loudness = LoudnessMatching::On;
    } else if (std::strcmp(argv[i], "--blind") == 0) {
      blind = Blindness::Blind;
    } else if (std::strcmp(argv[i], "--source") == 0 && i + 1 < argc) {
      source = LaneSpec{argv[++i], {}, {}, {}};
    } else {
      files.push_back(LaneSpec{argv[i], {}, {}, {}});
    }
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: intake_driver [--loudness-match] [--blind] [--source S] A B\n");
    return 2;
  }
  auto cache = openProxyCache(2147483648ULL);
  if (!cache) return std::fprintf(stderr, "%s\n", cache.error().message().c_str()), 1;
  auto session = buildSession(files[0], files[1], source, *cache, loudness, blind);
  if (!session) return std::fprintf(stderr, "%s\n", session.error().message().c_str()), 1;
  if (auto pruned = pruneProxyCache(*cache); !pruned)
    return std::fprintf(stderr, "%s\n", pruned.error().c_str()), 1;
  std::printf("http://127.0.0.1:0/?token=bench\n");
  std::fflush(stdout);
  return 0;
}
