// qalinfo: shows a QAL chat's users, whom qalmaint PURGE would delete, and
// whether the data files agree with each other, without changing anything.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "info/data_set.h"
#include "info/diff.h"
#include "info/idle.h"
#include "info/names.h"
#include "info/report.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/env.h"
#include "records/day_number.h"
#include "rules/command_options.h"
#include "rules/intent_record.h"
#include "rules/purge_rule.h"
#include "rules/user_match.h"
#include "rules/working_files.h"

namespace qalmaint::info {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBusy = 3;
constexpr int kExitUnreadable = 4;
constexpr int kExitReplacementWaits = 5;

constexpr char kVersion[] = "qalinfo " QALMAINT_VERSION;

constexpr char kDescription[] =
    "Shows the users of a QAL chat, whom qalmaint PURGE would delete, and "
    "whether USERS.QAL, BIOIDX.QAL and BIORESP.QAL agree, before anything "
    "changes. qalinfo only reads: it opens every file read only and takes "
    "the data folder's lock shared, the lock that qalmaint's writing "
    "commands take exclusively.";

constexpr char kFooter[] =
    "Exit status: 0 done (for check: the files are consistent); 1 check "
    "found a problem; 2 a usage error; 3 the data folder is locked by a "
    "qalmaint command that is changing the files (qalinfo does not wait: "
    "run it again when that command has finished); 4 a data file could not "
    "be read; 5 a replacement of the data files waits to be finished (what "
    "the next qalmaint command does with it, or the renames that finish it, "
    "are on standard error).\n";

const std::map<std::string, Format> kFormats = {
    {"table", Format::kTable}, {"csv", Format::kCsv}, {"json", Format::kJson}};

struct Options {
  std::string folder = ".";
  std::string format = "table";
  bool all = false;
  std::string sort = "record";
  std::string match;
  bool match_given = false;
  bool wide = false;
  std::string bands;                 // idle --bands
  std::vector<std::string> folders;  // diff A B
  bool brief = false;                // diff --brief
};

void AddFormat(CLI::App& command, Options& options) {
  command
      .add_option("--format", options.format,
                  "table (aligned columns, the default), csv (RFC 4180 with "
                  "a header row) or json")
      ->check(CLI::IsMember({"table", "csv", "json"}));
}

void AddWide(CLI::App& command, Options& options) {
  command.add_flag("--wide", options.wide,
                   "every column with the names whole, on a terminal too "
                   "(where the table otherwise fits the terminal's width)");
}

std::string UnexpectedArgument(std::string_view argument) {
  return "qalinfo: unexpected argument " + ShownArgument(argument);
}

// The command line as the system gives it to the commands, argv[0]
// included: in the chat's code page, and on Windows the whole line as
// typed, whatever argv holds. CLI11 reads this line, so that the search
// text of --match and the arguments meant for qalmaint's PURGE reach their
// readers as they reach qalmaint's.
std::vector<std::string> TypedLine(Env& env, int argc, char** argv) {
  std::vector<std::string> line = env.CommandLine(argc, argv);
  if (line.size() != static_cast<std::size_t>(argc)) {
    line.assign(argv, argv + argc);
  }
  return line;
}

// `qalinfo options purge|pack ARGS...`, the two words in any case and -C
// before either: where ARGS begin on the line. Every argument after the two
// words is one for qalmaint's command, as qalmaint would get it: -C, --help,
// --version and -- too, since the night's run would get them so.
std::optional<std::size_t> OptionsArgumentsStart(
    const std::vector<std::string>& line) {
  std::size_t i = 1;
  const auto skip_folder = [&] {
    while (i < line.size() && line[i].starts_with("-C")) {
      i += line[i] == "-C" ? 2 : 1;
    }
  };
  skip_folder();
  if (i >= line.size() || UpperCaseAscii(line[i]) != "OPTIONS") {
    return std::nullopt;
  }
  ++i;
  skip_folder();
  if (i >= line.size()) return std::nullopt;
  const std::string command = UpperCaseAscii(line[i]);
  if (command != "PURGE" && command != "PACK") return std::nullopt;
  return i + 1;
}

// CLI11 takes the first -- on the line for the end of qalinfo's options and
// drops it, and so would qalinfo purge -- /S20 preview a line that qalmaint
// PURGE refuses; it is put back among the arguments after it.
std::vector<std::string> WithEndOfOptions(const std::vector<std::string>& line,
                                          std::vector<std::string> extras) {
  for (std::size_t d = 1; d < line.size(); ++d) {
    if (line[d] != "--") continue;
    const std::size_t after = line.size() - 1 - d;
    if (after <= extras.size()) {
      extras.insert(extras.end() - static_cast<std::ptrdiff_t>(after), "--");
    }
    break;
  }
  return extras;
}

// Where qalinfo reads the PURGE options: on a line of qalmaint's own
// (options purge), or among qalinfo's options (purge --format=csv /S20).
enum class PurgeLine { kQalmaints, kPreview };

// Reads the PURGE options with qalmaint's own reader, and refuses them in
// its words where qalmaint would refuse them or run nothing. In the preview
// an argument that is no PURGE option at all is refused as the other
// reports refuse an argument they do not know.
std::optional<PurgeOptions> ReadPurge(Console& console,
                                      const std::vector<std::string>& args,
                                      PurgeLine line) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  const std::variant<PurgeOptions, RefusedOption> read =
      ReadPurgeOptions(views);
  if (const auto* refused = std::get_if<RefusedOption>(&read)) {
    if (line == PurgeLine::kPreview && refused->unknown) {
      console.Diagnose(UnexpectedArgument(refused->argument));
    } else {
      console.Diagnose("qalinfo: " + refused->Message());
    }
    return std::nullopt;
  }
  if (std::get<PurgeOptions>(read).RunsNothing()) {
    console.Diagnose("qalinfo: " + std::string(kPurgeNeedsALimit));
    return std::nullopt;
  }
  return std::get<PurgeOptions>(read);
}

bool ReadPack(Console& console, const std::vector<std::string>& args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  const std::variant<PackOptions, RefusedOption> read = ReadPackOptions(views);
  if (const auto* refused = std::get_if<RefusedOption>(&read)) {
    console.Diagnose("qalinfo: " + refused->Message());
    return false;
  }
  return true;
}

void SortRows(std::vector<UserRow>& rows, const std::string& order) {
  // Ties keep record order.
  if (order == "name") {
    std::stable_sort(
        rows.begin(), rows.end(), [](const UserRow& a, const UserRow& b) {
          return UpperCaseAscii(a.real_name) < UpperCaseAscii(b.real_name);
        });
  } else if (order == "idle") {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const UserRow& a, const UserRow& b) {
                       return a.idle_days > b.idle_days;
                     });
  } else if (order == "security") {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const UserRow& a, const UserRow& b) {
                       return a.security < b.security;
                     });
  }
}

// Where a folder that CLI11 read from `line` stands on it: the argument,
// and how many of its bytes come before the name ("-CDIR").
struct TypedPlace {
  std::size_t argument = 0;
  std::size_t offset = 0;
};

// -C's folder: at the last -C DIR or -CDIR, as CLI11 takes it.
std::optional<TypedPlace> FolderOptionPlace(
    const std::vector<std::string>& line, const std::string& parsed) {
  for (std::size_t i = line.size(); i-- > 1;) {
    const std::string_view arg = line[i];
    if (arg.starts_with("-C") && arg.size() > 2 && arg.substr(2) == parsed) {
      return TypedPlace{i, 2};
    }
    if (arg == "-C" && i + 1 < line.size() && line[i + 1] == parsed) {
      return TypedPlace{i + 1, 0};
    }
  }
  return std::nullopt;
}

// diff's folders, in their order: each at the first argument after the one
// before it that is spelt as it is and is not -C's folder (`taken`). Two
// arguments typed differently can be spelt alike in the chat's code page
// (ü and \x81 in code page 437), so each is taken at its own place. No
// other argument of diff's line takes text outside ASCII, so another one
// spelt alike before a folder is typed alike too.
std::vector<std::optional<TypedPlace>> FolderPlaces(
    const std::vector<std::string>& line,
    const std::vector<std::string>& parsed, std::optional<TypedPlace> taken) {
  std::vector<std::optional<TypedPlace>> places;
  std::size_t i = 0;
  for (const std::string& folder : parsed) {
    while (++i < line.size() &&
           (line[i] != folder || (taken && taken->argument == i))) {
    }
    if (i >= line.size()) {
      places.push_back(std::nullopt);
      continue;
    }
    places.push_back(TypedPlace{i, 0});
  }
  return places;
}

// A folder named on the command line, spelt as the system's folder calls
// take it: argv's own on POSIX, where `parsed` is in the chat's code page;
// on Windows from the line as typed, not from argv's ANSI code page. Nothing
// after saying why where it cannot be spelt so.
std::optional<std::string> FolderAsTyped(Console& console, int argc,
                                         char** argv, const std::string& parsed,
                                         std::optional<TypedPlace> place) {
  if (!place) return parsed;
  const int index = static_cast<int>(place->argument);
  Result<std::string> folder = FolderArgument(argc, argv, index);
  if (!folder) {
    const std::string_view typed = argv[index];
    console.Diagnose(
        "qalinfo: cannot take the folder " +
        ShownArgument(typed.substr(std::min(place->offset, typed.size()))) +
        ": " + folder.status().reason());
    return std::nullopt;
  }
  if (folder->size() < place->offset) return parsed;
  return folder->substr(place->offset);
}

int Fail(Console& console, const std::string& error) {
  console.Diagnose("qalinfo: " + error);
  return kExitUnreadable;
}
// The same for a failure whose words say what failed.
int Fail(Console& console, const Status& failure) {
  return Fail(console, failure.reason());
}

struct CommandLineGrammar;
void AddIdleAndDiff(CommandLineGrammar& grammar);
// The usage line of `qalinfo purge` with the PURGE options, which CLI11 does
// not know: they are left to qalmaint's own reader.
class PurgeUsage : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    const std::size_t end = usage.find('\n');
    usage.insert(end == std::string::npos ? usage.size() : end,
                 " [/S<sec>] [/D<days>]");
    return usage;
  }
};

// qalinfo's command line as CLI11 reads it: the options, the subcommands
// and their help texts, the values going to `options`.
struct CommandLineGrammar {
  CommandLineGrammar();

  Options options;
  CLI::App app{kDescription, "qalinfo"};
  CLI::App* users = nullptr;
  CLI::App* purge = nullptr;
  CLI::App* check = nullptr;
  CLI::App* idle = nullptr;
  CLI::App* diff = nullptr;
  CLI::App* purge_options = nullptr;  // options purge
  CLI::App* pack_options = nullptr;   // options pack
};

CommandLineGrammar::CommandLineGrammar() {
  // /S20 is a PURGE option, not a Windows-style option named S.
  app.allow_windows_style_options(false);
  // qalinfo PURGE as qalmaint PURGE: the subcommands, which inherit this, in
  // any case.
  app.ignore_case();
  app.footer(kFooter);
  app.set_version_flag("--version", kVersion);
  // -C anywhere on the line, and the arguments meant for qalmaint's PURGE
  // and PACK (-S20 among them, which qalmaint refuses) left as they are for
  // its own reader, which gets them in their order.
  app.fallthrough();
  app.allow_extras();
  app.add_option("-C", options.folder,
                 "the folder that holds the data files (default: the current "
                 "folder)")
      ->type_name("DIR");
  app.require_subcommand(1);

  users = app.add_subcommand("users", "list the users");
  users->footer(
      std::string("Lists the users, one row each, in record order: record "
                  "number, real name, handle, security, last entered, idle "
                  "days as PURGE counts them, Zorbits total, the biography "
                  "flag and the number of responses the user's index "
                  "record refers to.\n\n") +
      kFooter);
  users->add_flag("--all", options.all, "include blank (deleted) records");
  users
      ->add_option("--sort", options.sort,
                   "record (the default), name, idle (the longest idle "
                   "first) or security (the lowest first)")
      ->check(CLI::IsMember({"record", "name", "idle", "security"}));
  users->add_option(
      "--match", options.match,
      "only the users whose real name or handle contains TEXT, compared as "
      "qalmaint DELETE compares (only a to z folded): whom DELETE would "
      "offer, in its order");
  AddFormat(*users, options);
  AddWide(*users, options);

  purge = app.add_subcommand("purge",
                             "list whom qalmaint PURGE would delete today");
  purge->footer(
      std::string("Lists exactly the users that qalmaint PURGE with the "
                  "same options would delete today, in the order PURGE "
                  "deletes them, and (in the table) their count. The "
                  "options are /S<sec> and /D<days>, read by qalmaint's own "
                  "reader: at least one must be given and not 0, and what "
                  "qalmaint PURGE refuses is refused.\n\n") +
      kFooter);
  AddFormat(*purge, options);
  AddWide(*purge, options);
  purge->formatter(std::make_shared<PurgeUsage>());

  check = app.add_subcommand("check", "examine whether the data files agree");
  check->footer(
      std::string(
          "Reports the record counts of the three files and any partial "
          "trailing record; an index with fewer or more records than the "
          "user file; the blank user records, which PACK removes, and those "
          "whose index record still refers to responses; index entries that "
          "are negative or "
          "beyond the end of BIORESP.QAL; responses no entry refers to, "
          "which BIOPACK removes, and the BIOPACK runs that takes at 10,000 "
          "a run (BIOPACK ALL takes one, and the table says so where plain "
          "BIOPACK would take more); and responses referred to more than "
          "once. Partial records, "
          "an index that does not pair with the user file and broken "
          "references are problems (exit status 1); blank users, unused and "
          "shared responses are work for PACK and BIOPACK, or allowed, and "
          "are not. Where a replacement of the data files was stopped half "
          "way, it says instead what the next qalmaint command does with "
          "it, or names the renames that finish it (exit status 5).\n\n") +
      kFooter);
  AddFormat(*check, options);

  AddIdleAndDiff(*this);

  CLI::App* check_options = app.add_subcommand(
      "options",
      "options purge|pack ARGS...: whether qalmaint PURGE or PACK takes "
      "ARGS (exit status 0) or refuses them (2, the refusal on standard "
      "error); reads no folder");
  check_options->footer(
      std::string("qalinfo options purge ARGS... and qalinfo options pack "
                  "ARGS... read ARGS as qalmaint PURGE ARGS... and qalmaint "
                  "PACK ARGS... read them, and read no data folder: exit "
                  "status 0 when qalmaint would run the command with them, "
                  "2 with qalmaint's refusal on standard error when it would "
                  "not. For a script that checks its settings before the "
                  "night's run.\n\n") +
      kFooter);
  check_options->require_subcommand(1);
  purge_options =
      check_options->add_subcommand("purge", "the options of qalmaint PURGE");
  pack_options =
      check_options->add_subcommand("pack", "the options of qalmaint PACK");
}

void AddIdleAndDiff(CommandLineGrammar& grammar) {
  Options& options = grammar.options;
  CLI::App& idle = *grammar.app.add_subcommand(
      "idle", "how the users spread over idle days, and what PURGE takes");
  grammar.idle = &idle;
  idle.footer(
      std::string(
          "Shows how many users have been idle how long, as PURGE counts "
          "idle days, one row per band of days: their number, their share, "
          "and whom qalmaint PURGE would delete today with the band's first "
          "day as /D. With /S<sec> (read as qalmaint PURGE reads it) the "
          "rows also show how many in each band are under that security, "
          "and PURGE's figures are for that /S. Beneath: the blank records, "
          "the newest and the oldest last entry, and the users whose last "
          "entry lies after today. Reads USERS.QAL alone.\n\n") +
      kFooter);
  idle.add_option("--bands", options.bands,
                  "the first day of each band after the first, rising "
                  "(default: 30,90,180,365,730)")
      ->type_name("DAYS,...");
  AddFormat(idle, options);

  CLI::App& diff = *grammar.app.add_subcommand(
      "diff", "what differs between two copies of the data files");
  grammar.diff = &diff;
  diff.footer(
      std::string(
          "qalinfo diff A B compares the data files in the folders A and B "
          "(a copy and the board, or the board before and after a night) "
          "and changes neither. Users are matched by real name and handle, "
          "and where several share both, in their order in the file, not by "
          "record number, since PACK moves records. It lists the users only "
          "in A (blanked in place, or removed), only in B (new), and those "
          "whose security, last entry, biography flag, Zorbits total, "
          "status or biography answers changed, and sums up the records "
          "and responses of each copy and the index entries renumbered. "
          "Each folder is locked and refused as the other subcommands do; "
          "-C, where given, is the folder A and B are named from. Exit "
          "status 0 when both hold the same users with the same fields, 1 "
          "when they differ, 4 when one cannot be read.\n\n") +
      kFooter);
  diff.add_option("folders", options.folders, "the folders A and B")
      ->required()
      ->expected(2)
      ->type_name("DIR");
  diff.add_flag("--brief", options.brief, "the summary alone");
  AddFormat(diff, options);
  AddWide(diff, options);
}

// The help or the version that CLI11 made of a parse that ended early, on
// standard output, and its complaint about the command line on standard
// error; the exit status.
int ShowParseEnd(Console& console, CLI::App& app,
                 const CLI::ParseError& error) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = app.exit(error, out, err);
  // CLI11 writes each paragraph on one line: broken here between words
  // for the terminal's width, or for 80 columns into a pipe.
  const std::size_t columns =
      static_cast<std::size_t>(OutputTerminalColumns().value_or(80));
  console.WriteUnconverted(WrapLines(out.str(), columns));
  std::string diagnostics = err.str();
  while (!diagnostics.empty() && diagnostics.back() == '\n') {
    diagnostics.pop_back();
  }
  // CLI11 echoes a value it refused as it was given, here in the chat's
  // code page: shown as every other argument is, byte by byte.
  std::string shown;
  std::size_t start = 0;
  while (start < diagnostics.size()) {
    const std::size_t end =
        std::min(diagnostics.find('\n', start), diagnostics.size());
    if (!shown.empty()) shown += '\n';
    shown += ShownSystemText(
        std::string_view(diagnostics).substr(start, end - start));
    start = end + 1;
  }
  if (!shown.empty()) console.Diagnose(shown);
  return status == 0 ? kExitDone : kExitUsage;
}

enum class Report { kUsers, kPurge, kCheck, kIdle, kDiff };

// What the command line asks qalinfo to report.
struct Request {
  Report report = Report::kUsers;
  Options options;
  Format format = Format::kTable;
  PurgeOptions purge;       // for kPurge
  std::string upper_match;  // --match as DELETE compares it, when given
  std::vector<std::uint16_t> band_starts;  // for kIdle
};

// `qalinfo idle`'s arguments: the /S that PURGE takes (a /D is refused: the
// bands stand for it) and the bands. False after saying why.
bool ReadIdleArguments(Console& console,
                       const std::vector<std::string>& chat_arguments,
                       Request& request) {
  const std::vector<std::string_view> views(chat_arguments.begin(),
                                            chat_arguments.end());
  const std::variant<PurgeOptions, RefusedOption> read =
      ReadPurgeOptions(views);
  if (const auto* refused = std::get_if<RefusedOption>(&read)) {
    console.Diagnose(refused->unknown ? UnexpectedArgument(refused->argument)
                                      : "qalinfo: " + refused->Message());
    return false;
  }
  request.purge = std::get<PurgeOptions>(read);
  for (const std::string& argument : chat_arguments) {
    if (argument.size() >= 2 && argument[0] == '/' &&
        (argument[1] == 'D' || argument[1] == 'd')) {
      console.Diagnose(
          "qalinfo: idle takes /S alone: each band's first day "
          "is the /D its figures are for");
      return false;
    }
  }
  request.band_starts.assign(std::begin(kDefaultIdleBands),
                             std::end(kDefaultIdleBands));
  if (!request.options.bands.empty()) {
    const Result<std::vector<std::uint16_t>> bands =
        ReadIdleBands(request.options.bands);
    if (!bands) {
      console.Diagnose("qalinfo: " + bands.status().reason());
      return false;
    }
    request.band_starts = *bands;
  }
  return true;
}

// Reads the command line. Where it settles the run by itself (the help, the
// version, a usage error, `qalinfo options`), it has said what there was to
// say and gives the exit status in place of a request.
std::variant<Request, int> ParseCommandLine(Env& env, int argc, char** argv) {
  const std::vector<std::string> line = TypedLine(env, argc, argv);
  if (const std::optional<std::size_t> first = OptionsArgumentsStart(line)) {
    const std::vector<std::string> args(
        line.begin() + static_cast<std::ptrdiff_t>(*first), line.end());
    const bool pack = UpperCaseAscii(line[*first - 1]) == "PACK";
    if (pack) return ReadPack(env, args) ? kExitDone : kExitUsage;
    return ReadPurge(env, args, PurgeLine::kQalmaints) ? kExitDone : kExitUsage;
  }
  CommandLineGrammar grammar;
  try {
    // CLI11 takes the arguments last first, without the program's name.
    grammar.app.parse(std::vector<std::string>(line.rbegin(), line.rend() - 1));
  } catch (const CLI::ParseError& error) {
    return ShowParseEnd(env, grammar.app, error);
  }
  Request request;
  request.options = grammar.options;
  Options& options = request.options;
  options.match_given = grammar.users->count("--match") > 0;
  request.format = kFormats.at(options.format);
  std::optional<TypedPlace> folder_place;
  if (grammar.app.count("-C") > 0) {
    folder_place = FolderOptionPlace(line, options.folder);
    const std::optional<std::string> folder =
        FolderAsTyped(env, argc, argv, options.folder, folder_place);
    if (!folder) return kExitUsage;
    options.folder = *folder;
  }
  const std::vector<std::optional<TypedPlace>> places =
      FolderPlaces(line, options.folders, folder_place);
  for (std::size_t k = 0; k < options.folders.size(); ++k) {
    const std::optional<std::string> folder =
        FolderAsTyped(env, argc, argv, options.folders[k], places[k]);
    if (!folder) return kExitUsage;
    options.folders[k] = *folder;
  }

  // OptionsArgumentsStart has read every line that reaches them.
  if (grammar.purge_options->parsed() || grammar.pack_options->parsed()) {
    env.Diagnose(
        "qalinfo: options purge and options pack take only -C "
        "before them");
    return kExitUsage;
  }
  const std::vector<std::string> extras = grammar.app.remaining();
  if (!grammar.purge->parsed() && !grammar.idle->parsed() && !extras.empty()) {
    env.Diagnose(UnexpectedArgument(extras[0]));
    return kExitUsage;
  }
  if (grammar.purge->parsed()) {
    const std::optional<PurgeOptions> read =
        ReadPurge(env, WithEndOfOptions(line, extras), PurgeLine::kPreview);
    if (!read) return kExitUsage;
    request.purge = *read;
  }
  if (grammar.idle->parsed()) {
    if (!ReadIdleArguments(env, WithEndOfOptions(line, extras), request)) {
      return kExitUsage;
    }
    request.report = Report::kIdle;
  } else if (grammar.diff->parsed()) {
    request.report = Report::kDiff;
  } else if (grammar.check->parsed()) {
    request.report = Report::kCheck;
  } else if (grammar.purge->parsed()) {
    request.report = Report::kPurge;
  } else if (options.match_given) {
    request.upper_match = UpperCaseAscii(options.match);
  }
  return request;
}

// Makes `folder` the current folder, working as its owner where run as
// root; the exit status when qalinfo cannot, after saying why.
std::optional<int> EnterFolder(Console& console, FileSystem& files,
                               const std::string& folder) {
  if (const Status entered = files.ChangeFolder(folder.c_str());
      !entered.ok()) {
    return Fail(console, "cannot enter " + folder + ": " + entered.reason());
  }
  // As root in the chat user's folder, qalinfo reads with that user's
  // rights alone, as qalmaint works.
  if (const Status owner = files.BecomeFolderOwner(); !owner.ok()) {
    return Fail(console, "cannot work as the owner of " + folder + ": " +
                             owner.reason());
  }
  return std::nullopt;
}

// Takes the folder's lock shared, so that no qalmaint command changes the
// files while they are read; the exit status when it cannot be had.
std::optional<int> LockForReading(Console& console, FileSystem& files,
                                  const std::string& folder) {
  const Status lock = files.LockFolder(FileSystem::LockKind::kShared);
  if (lock.ok() || lock.IsUnsupported()) return std::nullopt;
  if (!lock.IsBusy()) {
    return Fail(console,
                "cannot lock the data folder " + folder + ": " + lock.reason());
  }
  // As qalmaint names them: the holder may be a qalmaint command, a backup
  // under flock(1) or the chat.
  const std::string holders = files.FolderLockHolders();
  console.Diagnose(
      "qalinfo: another program holds the data folder's lock (a qalmaint "
      "command changing the files, a backup, the chat)" +
      (holders.empty() ? std::string() : ": " + holders) +
      "; run qalinfo again when it has finished");
  return kExitBusy;
}

// A data file that is gone while its working file waits is no file that
// cannot be read: the data is there, under the working name. The exit
// status when a replacement waits, after naming the renames that finish it.
std::optional<int> RefuseWaitingReplacement(Console& console,
                                            FileSystem& files) {
  const std::optional<WaitingReplacement> waiting =
      FindWaitingReplacement(files);
  if (!waiting) return std::nullopt;
  console.Diagnose(std::string("qalinfo: ") + waiting->first.working_name +
                   " waits to be renamed to " + waiting->first.name +
                   ": a qalmaint run was stopped while it replaced the data "
                   "files, and the waiting files hold the only copy of their "
                   "data.");
  console.Diagnose("qalinfo: to finish the replacement: " +
                   FinishingRenames(files, *waiting) +
                   " then run qalmaint again.");
  return kExitReplacementWaits;
}

// A replacement that a qalmaint run recorded and did not finish: what the
// next qalmaint command will do with it, checked as that command checks it.
// The files are not read as they stand, since the next command changes
// them first. The exit status, or nothing when no record is there.
std::optional<int> ReportRecordedReplacement(Console& console,
                                             FileSystem& files) {
  const IntentAssessment a = AssessIntent(files);
  switch (a.verdict) {
    case IntentAssessment::Verdict::kNone:
      return std::nullopt;
    case IntentAssessment::Verdict::kUnbegun:
      console.Diagnose(std::string("qalinfo: ") + kIntentRecordName +
                       ": a qalmaint run recorded a replacement but deleted "
                       "no file; the next qalmaint command removes the "
                       "record.");
      break;
    case IntentAssessment::Verdict::kFinish:
      console.Diagnose(
          "qalinfo: a qalmaint run was stopped while it replaced the data "
          "files; the next qalmaint command finishes it: " +
          RenamesToFinish(files, a) + '.');
      break;
    case IntentAssessment::Verdict::kRefused:
      console.Diagnose(
          "qalinfo: a qalmaint run was stopped while it replaced the data "
          "files; the next qalmaint command will refuse to finish it (status "
          "5).");
      for (const std::string& line : RefusalLines(a)) {
        console.Diagnose("qalinfo: " + line);
      }
      break;
  }
  return kExitReplacementWaits;
}

// `qalinfo check`.
int ReportCheck(Console& console, FileSystem& files, Format format,
                DataSet& set) {
  const Result<CheckFigures> figures = CountCheckFigures(set);
  if (!figures) return Fail(console, figures.status());
  const std::vector<std::string> problems = Problems(*figures);
  WriteCheck(console, format, *figures, LeftoverWorkingFiles(files), problems);
  return problems.empty() ? kExitDone : kExitProblem;
}

// What a list of users is shown with: the names' text, where the rows go,
// and the day the idle days are counted to.
struct Listing {
  NameText names;
  Destination destination;
  CalendarDate today;
};

Listing StartListing(Console& console, Clock& clock, bool wide) {
  NameText names(ChatCodePage(), LocaleIsUtf8());
  // Said once, whether the Env has looked at the code page or not.
  if (const std::string warning = TakeCodePageWarning(); !warning.empty()) {
    console.Diagnose(warning);
  }
  const Destination destination{OutputTerminalColumns(), wide};
  return Listing{std::move(names), destination, Today(clock)};
}

// `qalinfo purge`: whom PURGE would delete today, and in the table their
// count.
int ReportPurge(Console& console, const Listing& listing,
                const Request& request, DataSet& set) {
  const PurgeOptions& purge = request.purge;
  const auto selected = [&](const UserRecord& record) {
    return PurgeSelects(record, purge.minimum_security, purge.idle_days,
                        listing.today);
  };
  const Result<std::vector<UserRow>> rows =
      ReadUsers(set, listing.today, selected);
  if (!rows) return Fail(console, rows.status());
  WriteUsers(console, request.format, listing.names, listing.destination,
             *rows);
  if (request.format == Format::kTable) {
    console.WriteUnconverted(
        std::to_string(rows->size()) +
        (rows->size() == 1 ? " user would" : " users would") +
        " be deleted by PURGE (security < " +
        std::to_string(PurgeSecurityLimit(purge.minimum_security)) +
        ", idle at least " + std::to_string(purge.idle_days) +
        (purge.idle_days == 1 ? " day).\n" : " days).\n"));
  }
  return kExitDone;
}

// `qalinfo users`.
int ReportUsers(Console& console, const Listing& listing,
                const Request& request, DataSet& set) {
  const Options& options = request.options;
  const auto kept = [&](const UserRecord& record) {
    if (record.IsBlank() && !options.all) return false;
    return !options.match_given || UserMatches(record, request.upper_match);
  };
  Result<std::vector<UserRow>> rows = ReadUsers(set, listing.today, kept);
  if (!rows) return Fail(console, rows.status());
  SortRows(*rows, options.sort);
  WriteUsers(console, request.format, listing.names, listing.destination,
             *rows);
  return kExitDone;
}

// `qalinfo idle`, from USERS.QAL alone.
int ReportIdle(Console& console, Clock& clock, const Request& request,
               DataSet& set) {
  set.index.reset();
  set.responses.reset();
  const Result<IdleFigures> figures = CountIdle(
      set, Today(clock), request.band_starts, request.purge.minimum_security);
  if (!figures) return Fail(console, figures.status());
  // 80 columns at the most, also on a wider terminal and into a pipe.
  const int columns = std::min(OutputTerminalColumns().value_or(80), 80);
  WriteIdle(console, request.format, *figures,
            static_cast<std::size_t>(std::max(columns, 40)), LocaleIsUtf8());
  return kExitDone;
}

// Reads one copy of the board for `qalinfo diff` in an Env of its own, which
// holds that folder's lock until the program ends, with the care every
// subcommand takes: the folder entered as its owner, locked for reading,
// refused while a replacement waits. The exit status where it cannot be
// read, after saying why.
std::optional<int> ReadCopy(Console& console, const std::string& folder,
                            const std::string& path, const ResponseKey& key,
                            std::unique_ptr<Env>& holder, BoardCopy& copy) {
  holder = MakeSystemEnv("qalinfo", WorkingFilePartner);
  Env& env = *holder;
  if (const std::optional<int> status = EnterFolder(console, env, path)) {
    return status;
  }
  if (const std::optional<int> status = LockForReading(console, env, folder)) {
    return status;
  }
  if (const std::optional<int> status =
          RefuseWaitingReplacement(console, env)) {
    return status;
  }
  Result<DataSet> set = OpenDataSet(env, false);
  if (!set) return Fail(console, folder + ": " + set.status().reason());
  Result<BoardCopy> read = ReadBoardCopy(*set, Today(env), key);
  if (!read) return Fail(console, folder + ": " + read.status().reason());
  copy = std::move(*read);
  return std::nullopt;
}

// `qalinfo diff A B`: both folders named from the one -C gives, read one
// after the other, each left locked until both have been compared.
int ReportDiff(Env& env, const Request& request) {
  const Options& options = request.options;
  if (const Status entered = env.ChangeFolder(options.folder.c_str());
      !entered.ok()) {
    return Fail(env,
                "cannot enter " + options.folder + ": " + entered.reason());
  }
  std::vector<std::string> paths;
  for (const std::string& folder : options.folders) {
    Result<std::string> path = FolderFromHere(folder);
    if (!path) {
      return Fail(env, "cannot find the folder " + folder + ": " +
                           path.status().reason());
    }
    paths.push_back(std::move(*path));
  }
  const ResponseKey key = NewResponseKey();
  std::unique_ptr<Env> holders[2];
  BoardCopy copies[2];
  for (int i = 0; i < 2; ++i) {
    if (const std::optional<int> status = ReadCopy(
            env, options.folders[i], paths[i], key, holders[i], copies[i])) {
      return *status;
    }
  }
  const Comparison comparison = Compare(copies[0], copies[1]);
  const Listing listing = StartListing(env, env, options.wide);
  WriteDiff(env, request.format, listing.names, listing.destination, comparison,
            options.brief);
  return comparison.Same() ? kExitDone : kExitProblem;
}

int Main(Env& env, int argc, char** argv) {
  const std::variant<Request, int> parsed = ParseCommandLine(env, argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Request& request = std::get<Request>(parsed);
  if (request.report == Report::kDiff) return ReportDiff(env, request);
  const std::string& folder = request.options.folder;
  if (const std::optional<int> status = EnterFolder(env, env, folder)) {
    return *status;
  }
  if (const std::optional<int> status = LockForReading(env, env, folder)) {
    return *status;
  }
  if (const std::optional<int> status = ReportRecordedReplacement(env, env)) {
    return *status;
  }
  if (const std::optional<int> status = RefuseWaitingReplacement(env, env)) {
    return *status;
  }
  // PURGE reads the user file alone, and so can its preview and the list
  // of users; check needs all three.
  Result<DataSet> set = OpenDataSet(env, request.report == Report::kCheck);
  if (!set) return Fail(env, set.status());
  if (request.report == Report::kCheck) {
    return ReportCheck(env, env, request.format, *set);
  }
  if (request.report == Report::kIdle) {
    return ReportIdle(env, env, request, *set);
  }
  const Listing listing = StartListing(env, env, request.options.wide);
  if (request.report == Report::kPurge) {
    return ReportPurge(env, listing, request, *set);
  }
  return ReportUsers(env, listing, request, *set);
}

}  // namespace
}  // namespace qalmaint::info

int main(int argc, char** argv) {
  const std::unique_ptr<qalmaint::Env> env =
      qalmaint::MakeSystemEnv("qalinfo", qalmaint::WorkingFilePartner);
  const int status = qalmaint::info::Main(*env, argc, argv);
  env->Flush();
  return status;
}
