#include "run_flow.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <malloc.h>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli.h"
#include "common/text.h"
#include "intake/intake.h"
#include "common/launch_error.h"
#include "project/project.h"
#include "record/record.h"
#include "review/review.h"
#include "server/server.h"
#include "session/session.h"
#include "terminal_progress.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The heap's settings while serving: a sample page's body (2 MiB for a
// 512k-frame stereo stretch, at most 32 MiB) comes from the heap and its
// memory is used again by the next page, where a mapping of its own was
// faulted in and zeroed by the kernel for every request, a third of the
// page route's time; the heap keeps at most the second size of freed memory
// at its top.
constexpr int kServeMmapThreshold = 32 * 1024 * 1024;
constexpr int kServeTrimThreshold = 16 * 1024 * 1024;

// The heap's settings while lanes load: blocks up to the first size come
// from the heap rather than from mappings of their own (an hour's downmix is
// about 300 MiB), and the heap keeps up to the second of freed memory.
constexpr int kLaunchMmapThreshold = 512 * 1024 * 1024;
constexpr int kLaunchTrimThreshold = 1024 * 1024 * 1024;

constexpr const char* kTwoFilesRequired =
    "two audio files are required\n\nUsage: quellmark-compare <A> <B>";
constexpr const char* kToolMissing =
    "quellmark-project is not on PATH; install it (`pip install quellmark-project`) before "
    "launching a project session";

int reportLaunchFailure(const std::string& message) {
  std::fprintf(stderr, "quellmark-compare: %s\n", terminalText(message).c_str());
  std::fflush(stderr);
  return 1;
}

int report(const LaunchError& error) { return reportLaunchFailure(error.message()); }

int clearCache(const ProxyCache& cache) {
  auto cleared = clearProxyCache(cache);
  if (!cleared) return reportLaunchFailure(cleared.error());
  std::string dir = displayPath(cache.dir);
  if (cleared->files == 0) {
    std::printf("cache already empty (%s)\n", dir.c_str());
  } else {
    std::printf("cleared %llu proxy file%s (%llu bytes) from %s\n",
                static_cast<unsigned long long>(cleared->files), cleared->files == 1 ? "" : "s",
                static_cast<unsigned long long>(cleared->bytes), dir.c_str());
  }
  if (std::fflush(stdout) != 0) return reportLaunchFailure(osErrorText(errno));
  return 0;
}

struct LaneInputs {
  LaneSpec first;
  LaneSpec second;
  std::optional<LaneSpec> source;
};

std::expected<LaneInputs, LaunchError> projectInputs(const Cli& cli) {
  auto manifest = loadManifest(fs::path(*cli.project));
  if (!manifest) return std::unexpected(manifest.error());
  if (!projectToolOnPath()) return std::unexpected(LaunchError::plain(kToolMissing));
  if (!isValidUtf8(*cli.a)) return std::unexpected(LaunchError::plain("the first ref is not valid UTF-8"));
  if (!isValidUtf8(*cli.b)) return std::unexpected(LaunchError::plain("the second ref is not valid UTF-8"));

  auto first = resolveRef(*manifest, *cli.a);
  if (!first) return std::unexpected(first.error());
  auto second = resolveRef(*manifest, *cli.b);
  if (!second) return std::unexpected(second.error());

  LaneInputs inputs{laneSpecFor(*manifest, *first), laneSpecFor(*manifest, *second), std::nullopt};
  if (cli.exclude_source) return inputs;

  auto source = sharedSource(*manifest, *first, *second);
  if (!source) return std::unexpected(source.error());
  if (*source) {
    inputs.source = sourceLaneSpec(*manifest, ***source);
  } else {
    std::fprintf(stderr,
                 "quellmark-compare: note: %s and %s share no source asset in this project — the "
                 "session has no SRC lane\n",
                 cli.a->c_str(), cli.b->c_str());
    std::fflush(stderr);
  }
  return inputs;
}

LaneInputs bareInputs(const Cli& cli) {
  LaneInputs inputs{LaneSpec{fs::path(*cli.a), {}, {}, {}}, LaneSpec{fs::path(*cli.b), {}, {}, {}},
                    std::nullopt};
  if (cli.source) inputs.source = LaneSpec{fs::path(*cli.source), {}, {}, {}};
  return inputs;
}

std::expected<RecordDestination, LaunchError> recordDestination(const Cli& cli) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::unexpected(LaunchError::plain(osErrorText(ec)));
  RecordDestination destination;
  if (cli.project) {
    destination.kind = RecordDestination::Kind::Project;
    fs::path dir(*cli.project);
    destination.dir = dir.is_absolute() ? dir : cwd / dir;
  } else {
    destination.kind = RecordDestination::Kind::Directory;
    destination.dir = cwd;
    if (cli.out) destination.out = fs::path(*cli.out);
  }
  return destination;
}

// The parser's own answer, written as it stands; the status is the parser's.
int printParserExit(const ParserExit& exit) {
  std::fwrite(exit.out.data(), 1, exit.out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(exit.err.data(), 1, exit.err.size(), stderr);
  std::fflush(stderr);
  return exit.status;
}

// Reading records back needs neither the cache nor a server.
int printReview(const ReviewOutput& output) {
  std::fwrite(output.out.data(), 1, output.out.size(), stdout);
  for (const auto& line : output.errors) std::fprintf(stderr, "quellmark-compare: %s\n", terminalText(line).c_str());
  std::fflush(stderr);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return reportLaunchFailure(osErrorText(errno));
  return output.status;
}

std::vector<fs::path> asPaths(const std::vector<std::string>& raw) { return {raw.begin(), raw.end()}; }

int serve(LoopbackServer& server, const std::string& token, const Session& session,
          RecordSink& sink) {
  auto outcome = serveRequests(server, token, session, sink);
  // The HTTP layer stopped without a conclusion: a normal end.
  if (!outcome) return 0;
  for (const auto& line : outcome->lines) std::fprintf(stderr, "%s\n", line.c_str());
  if (std::fflush(stderr) != 0) return reportLaunchFailure(osErrorText(errno));
  return outcome->status;
}

}  // namespace

int run(int argc, char** argv) {
  auto parsed = parseCommandLine(argc, argv);
  if (auto* exit = std::get_if<ParserExit>(&parsed)) return printParserExit(*exit);
  const Cli& cli = std::get<Cli>(parsed);
  const Colour colour = colourFor(::isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"));
  if (cli.verify) {
    const auto& args = *cli.verify;
    std::optional<fs::path> project;
    if (args.project) project = fs::path(*args.project);
    return printReview(verifyRecord({fs::path(args.record), asPaths(args.files), project, args.json, colour}));
  }
  if (cli.show) return printReview(showRecords({fs::path(cli.show->target), cli.show->markdown, colour}));

  // Lanes are loaded one after another with buffers of about the same sizes
  // (blocks in flight, downmix). Keeping freed blocks in the heap instead of
  // returning them to the kernel lets the next lane reuse the pages rather
  // than fault in and zero fresh ones; the peak stays that of the lanes that
  // decode at once.
  mallopt(M_MMAP_THRESHOLD, kLaunchMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kLaunchTrimThreshold);
  // Lanes load on several threads; with one heap for all of them, what they
  // free goes back with the main heap's trim below instead of staying in
  // per-thread arenas for the whole session (38 MiB against 13 MiB while
  // serving two 5-minute lanes). Their allocations are few and large, so
  // sharing the heap costs no measurable contention.
  mallopt(M_ARENA_MAX, 1);

  // A browser that drops a connection must cause a write error, not our end.
  std::signal(SIGPIPE, SIG_IGN);

  auto cache = openProxyCache(cli.cache_max_bytes);
  if (!cache) return report(cache.error());
  if (cli.cache_clear) return clearCache(*cache);
  // What interrupted or failed writes left would otherwise hold disk space
  // until `cache clear`.
  removeStaleTemporaries(*cache);

  if (!cli.a || !cli.b) return reportLaunchFailure(kTwoFilesRequired);

  LaneInputs inputs;
  if (cli.project) {
    auto resolved = projectInputs(cli);
    if (!resolved) return report(resolved.error());
    inputs = std::move(*resolved);
  } else {
    inputs = bareInputs(cli);
  }

  // Status lines while the lanes load; erased before anything else is printed.
  LoadProgress progress;
  TerminalProgress display(progress, STDERR_FILENO,
                           progressStyleFor(::isatty(STDERR_FILENO) == 1, std::getenv("TERM"), std::getenv("NO_COLOR")));
  auto session = buildSession(inputs.first, inputs.second, inputs.source, *cache,
                              cli.loudness_match ? LoudnessMatching::On : LoudnessMatching::Off,
                              cli.blind ? Blindness::Blind : Blindness::Open, &progress);
  display.stop();
  if (!session) return report(session.error());
  inputs = {};
  // The lanes' buffers are freed; from here on the process only serves, so
  // the heap goes back to the kernel and stays small.
  mallopt(M_MMAP_THRESHOLD, kServeMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kServeTrimThreshold);
  malloc_trim(0);

  if (auto pruned = pruneProxyCache(*cache); !pruned) return reportLaunchFailure(pruned.error());

  auto server = bindLoopback(cli.port.value_or(0));
  if (!server) return report(server.error());
  auto token = newAccessToken();
  if (!token) return report(token.error());
  auto destination = recordDestination(cli);
  if (!destination) return report(destination.error());
  auto sink = createRecordSink(std::move(*destination), std::chrono::system_clock::now());
  if (!sink) return reportLaunchFailure(sink.error());

  std::printf("http://127.0.0.1:%u/?token=%s\n", static_cast<unsigned>(boundPort(**server)),
              token->c_str());
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return reportLaunchFailure(osErrorText(errno));

  return serve(**server, *token, *session, *sink);
}

}  // namespace qm
