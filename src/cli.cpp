#include "cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace qm {
namespace {

constexpr const char* kAbout =
    "quellmark-compare — load two audio files as candidates A and B and serve the listening "
    "workbench over a guarded loopback server.";

// CLI11 converts integers with base detection, so "-1" would wrap into a huge
// unsigned value, "0x10" would be read as hex and "010" as octal (port 8),
// and a value past the type's range saturates instead of failing. Only
// decimal digits up to `max` are accepted, and leading zeros are dropped so
// that the conversion sees a plain decimal number.
CLI::Validator decimalNumber(std::uint64_t max) {
  return CLI::Validator(
      [max](std::string& value) -> std::string {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
          return "Value " + value + " is not a decimal number";
        value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
        const std::string limit = std::to_string(max);
        if (value.size() > limit.size() || (value.size() == limit.size() && value > limit))
          return "Value " + value + " is out of range (at most " + limit + ")";
        return "";
      },
      "", "DECIMAL");
}

// Options whose value is a path or a number: an empty attached value
// ("--source=") is refused instead of letting the parser take the next
// argument as the value.
constexpr const char* kValueOptions[] = {"--port", "--cache-max-bytes", "--out", "--project",
                                         "--source"};

std::optional<std::string> emptyAttachedValue(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    for (const char* option : kValueOptions) {
      if (arg.size() == std::strlen(option) + 1 && arg.starts_with(option) && arg.back() == '=')
        return std::string(option) + " requires a non-empty value";
    }
  }
  return std::nullopt;
}

// The help of one command, even when the parse selected a subcommand of it.
std::string helpOf(const CLI::App* app, const std::string& path) {
  return app->get_formatter()->make_help(app, path, CLI::AppFormatMode::Normal);
}

struct Grammar {
  CLI::App app{kAbout, "quellmark-compare"};
  CLI::App* cache = nullptr;
  CLI::App* clear = nullptr;
  CLI::App* verify = nullptr;
  CLI::App* show = nullptr;
  CLI::App* help = nullptr;
  std::vector<std::string> help_topics;
  VerifyArgs verify_args;
  ShowArgs show_args;
  CLI::Option* verify_project_opt = nullptr;
  std::string a, b, out, project, source;
  std::uint16_t port = 0;
  std::uint64_t cache_max_bytes = kDefaultCacheBytes;
  bool exclude_source = false, loudness_match = false, blind = false;
  CLI::Option *a_opt, *b_opt, *port_opt, *out_opt, *project_opt, *source_opt;

  Grammar() {
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", "quellmark-compare 0.1.0", "Print version");
    a_opt = app.add_option("A", a, "Candidate A: the first audio file to compare")->type_name("");
    b_opt = app.add_option("B", b, "Candidate B: the second audio file to compare")->type_name("");
    port_opt = app.add_option("--port", port,
                              "Bind this loopback port instead of an ephemeral one (per #72)")
                   ->type_name("PORT")
                   ->transform(decimalNumber(65535));
    app.add_option("--cache-max-bytes", cache_max_bytes,
                   "Prune the proxy cache to at most this many bytes (LRU, at startup only)")
        ->type_name("BYTES")
        ->default_str(std::to_string(kDefaultCacheBytes))
        ->transform(decimalNumber(std::numeric_limits<std::uint64_t>::max()));
    out_opt = app.add_option(
                     "--out", out,
                     "Write the concluded comparison record here instead of the default "
                     "`<ULID>.json` in the invoking directory. An existing destination is refused, "
                     "never overwritten. Conflicts with `--project` (project records' destination "
                     "is the handover's, M5 slice 5)")
                  ->type_name("PATH");
    project_opt =
        app.add_option(
               "--project", project,
               "Project mode (spec #42): resolve the two positionals as manifest refs against "
               "`<DIR>/quellmark.project.json` instead of as file paths. A ref is an asset id, or "
               "`<name>@<derivation>`. The candidates' shared source becomes the SRC lane unless "
               "`--exclude-source` is passed")
            ->type_name("DIR");
    source_opt =
        app.add_option(
               "--source", source,
               "The shared source for the SRC lane in bare-file mode (spec #42): a third, "
               "always-identified lane that joins the sample-locked graph and the loudness match "
               "group. In project mode the source is auto-resolved instead, so this conflicts with "
               "`--project`")
            ->type_name("PATH");
    auto* exclude = app.add_flag(
        "--exclude-source", exclude_source,
        "Project mode: omit the SRC lane even when the candidates share a source");
    app.add_flag("--loudness-match", loudness_match,
                 "Match playback loudness: measure ITU-R BS.1770 integrated loudness per candidate "
                 "at load and attenuate the louder lane down to the quietest (gain-only, never "
                 "boost). Off by default — faithful as-is playback is the baseline (#66)");
    app.add_flag("--blind", blind,
                 "Blind session: shuffle the label↔file assignment by an OS coin flip at load and "
                 "conceal every identifying detail (name, path, hash, size) from the served "
                 "surface, so a preference is judged without knowing which file is which. Refuses "
                 "identical content or a duration/rate/channel mismatch before binding. The "
                 "written record still carries full identities (#28)");
    out_opt->excludes(project_opt);
    source_opt->excludes(project_opt);
    exclude->needs(project_opt);
    exclude->excludes(source_opt);

    cache = app.add_subcommand("cache", "Proxy-cache maintenance");
    cache->set_help_flag("-h,--help", "Print help");
    clear = cache->add_subcommand("clear",
                                  "Delete every cached playback proxy and report what was removed");
    clear->set_help_flag("-h,--help", "Print help");

    verify = app.add_subcommand(
        "verify",
        "Check a comparison record: its schema and the program's rules, every ABX run's score "
        "and p-value recomputed from its trials, and each candidate's file by SHA-256");
    verify->set_help_flag("-h,--help", "Print help");
    verify->add_option("RECORD", verify_args.record, "The comparison record (a .json file) to check")
        ->required()
        ->type_name("");
    verify->add_option("FILE", verify_args.files,
                       "Files to match to the candidates by SHA-256, wherever they now are. A "
                       "candidate that no FILE matches is looked for at the path the record gives "
                       "(a relative one from the record's directory, then from the working directory)")
        ->type_name("");
    verify->add_flag("--json", verify_args.json,
                     "Print one JSON document instead of one line per check, for scripts");
    verify_project_opt =
        verify->add_option("--project", verify_args.project,
                           "Also look the candidates up through the assets of "
                           "`<DIR>/quellmark.project.json` (by asset id and by sha256), and check "
                           "the candidates' shared source SRC against the manifest")
            ->type_name("DIR");

    show = app.add_subcommand(
        "show",
        "Summarise a comparison record, or list the records of a directory (and of its "
        "`evaluations/`), newest first");
    show->set_help_flag("-h,--help", "Print help");
    show->add_option("RECORD|DIR", show_args.target,
                     "A comparison record to summarise, or a directory whose records to list")
        ->required()
        ->type_name("");
    show->add_flag("--markdown", show_args.markdown,
                   "Print the record's summary as Markdown, to paste into a review or an issue "
                   "tracker");

    // The grammar has subcommands, so it also offers `help [SUBCOMMAND...]`.
    help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("SUBCOMMAND", help_topics, "Print help for the subcommand(s)");
    help->set_help_flag("-h,--help", "Print help");
  }

  // The deepest subcommand the parse reached, with its command path.
  std::pair<const CLI::App*, std::string> selected() const {
    if (clear->parsed()) return {clear, "quellmark-compare cache clear"};
    if (cache->parsed()) return {cache, "quellmark-compare cache"};
    if (verify->parsed()) return {verify, "quellmark-compare verify"};
    if (show->parsed()) return {show, "quellmark-compare show"};
    return {&app, "quellmark-compare"};
  }
};

// The "Usage: ..." line of the generated help, shown under parser errors.
std::string usageLine(const std::string& help) {
  auto start = help.find("Usage:");
  if (start == std::string::npos) return "Usage: quellmark-compare [OPTIONS] [A] [B] [SUBCOMMAND]";
  auto end = help.find('\n', start);
  return help.substr(start, end - start);
}

constexpr const char* kMoreInformation = "For more information, try '--help'.\n";

// A usage error for standard error, with the usage line of `help`.
ParserExit usageError(const std::string& message, const std::string& help) {
  return ParserExit{2, "", "error: " + message + "\n\n" + usageLine(help) + "\n\n" + kMoreInformation};
}

// The help or version asked for, for standard output.
ParserExit askedFor(std::string text) { return ParserExit{0, std::move(text), ""}; }

// `help [SUBCOMMAND...]`: the help of the named command.
ParserExit helpTopic(const Grammar& g) {
  // `help cache` parses "cache" as the sibling subcommand, not as a topic.
  auto [topic, path] = g.selected();
  for (const auto& name : g.help_topics) {
    const CLI::App* next = nullptr;
    try {
      next = const_cast<CLI::App*>(topic)->get_subcommand(name);
    } catch (const CLI::OptionNotFound&) {
    }
    if (next == nullptr || next == g.help)
      return ParserExit{2, "", "error: unrecognized subcommand '" + name + "'\n\n" + kMoreInformation};
    topic = next;
    path += " " + name;
  }
  return askedFor(helpOf(topic, path));
}

}  // namespace

std::variant<Cli, ParserExit> parseCommandLine(int argc, char** argv) {
  Grammar g;
  if (auto problem = emptyAttachedValue(argc, argv))
    return usageError(*problem, helpOf(&g.app, "quellmark-compare"));
  try {
    g.app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return askedFor(g.app.help());
  } catch (const CLI::CallForVersion& e) {
    return askedFor(e.what() + std::string("\n"));
  } catch (const CLI::ParseError& e) {
    // `help verify` parses "verify" as the sibling subcommand, whose RECORD
    // is then missing: the help is what was asked for.
    if (g.help->parsed() && dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) return helpTopic(g);
    // Help asked of a subcommand (`cache --help`) arrives here too.
    const auto [command, path] = g.selected();
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return askedFor(helpOf(command, path));
    return usageError(e.what(), helpOf(command == g.clear ? g.cache : command,
                                       command == g.clear ? "quellmark-compare cache" : path));
  }

  if (g.help->parsed()) return helpTopic(g);
  // A subcommand's name among another's arguments (`verify r.json show`) is
  // parsed as that sibling; taking either alone would drop the other silently.
  if (g.cache->parsed() + g.verify->parsed() + g.show->parsed() > 1)
    return usageError("cache, verify and show are subcommands of their own; give one of them",
                      helpOf(&g.app, "quellmark-compare"));
  // `cache` alone names no maintenance: its help takes the usage error's place.
  if (g.cache->parsed() && !g.clear->parsed())
    return ParserExit{2, "", helpOf(g.cache, "quellmark-compare cache")};

  Cli cli;
  if (g.a_opt->count() > 0) cli.a = g.a;
  if (g.b_opt->count() > 0) cli.b = g.b;
  if (g.port_opt->count() > 0) cli.port = g.port;
  cli.cache_max_bytes = g.cache_max_bytes;
  if (g.out_opt->count() > 0) cli.out = g.out;
  if (g.project_opt->count() > 0) cli.project = g.project;
  if (g.source_opt->count() > 0) cli.source = g.source;
  cli.exclude_source = g.exclude_source;
  cli.loudness_match = g.loudness_match;
  cli.blind = g.blind;
  cli.cache_clear = g.clear->parsed();
  if (g.verify->parsed()) {
    cli.verify = g.verify_args;
    if (g.verify_project_opt->count() == 0) cli.verify->project.reset();
  }
  if (g.show->parsed()) cli.show = g.show_args;
  return cli;
}

}  // namespace qm
