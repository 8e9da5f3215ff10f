// qalmaint-nightly: the night's maintenance of the QAL data folders that its
// configuration names (qalmaint-nightly(8)).
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nightly/config.h"
#include "nightly/facts.h"
#include "nightly/history.h"
#include "nightly/night.h"
#include "nightly/restore.h"
#include "platform/env.h"
#include "platform/process.h"
#include "rules/working_files.h"

namespace qalmaint::nightly {
namespace {

// Printed after a refused command line and also used as the head of the full help, so a new option
// has to be described in both places.
constexpr char kUsage[] =
    "usage: qalmaint-nightly [-n] [-c FILE] [-l FILE] [--allow-clock-ahead] "
    "[--allow-large-purge]\n"
    "       qalmaint-nightly [-c FILE] --list [FOLDER]\n"
    "       qalmaint-nightly [-c FILE] --show NIGHT [FOLDER]\n"
    "       qalmaint-nightly [-n] [-c FILE] [-l FILE] --restore NIGHT FOLDER\n";

std::string Help(const std::string& config) {
  return std::string(kUsage) +
         "\n"
         "Runs the night's maintenance of each data folder that the\n"
         "configuration names: its before hook, a check of the data files,\n"
         "PURGE, PACK and BIOPACK ALL when they have work, and its after "
         "hook.\n"
         "\n"
         "  -c FILE  the configuration (default " +
         config +
         ")\n"
         "  -l FILE  append the log to FILE instead of writing it to standard\n"
         "           output\n"
         "  -n       check the configuration and show what would run, with "
         "the\n"
         "           figures that decide each step; change nothing\n"
         "  --allow-clock-ahead  run PURGE this once although today is more\n"
         "           than clock_slack days after the newest last entry\n"
         "  --allow-large-purge  run PURGE this once although it would take\n"
         "           more users than max_purge allows\n"
         "  --list [FOLDER]  the nights kept of each folder (or of FOLDER),\n"
         "           the newest first, with what differs from each to the "
         "next\n"
         "  --show NIGHT [FOLDER]  what differs between the night NIGHT and\n"
         "           the next one kept (or the files as they are)\n"
         "  --restore NIGHT FOLDER  put the files kept on the night NIGHT\n"
         "           back in FOLDER, keeping those it replaces as a night of\n"
         "           their own; with -n, show what it would change\n"
         "  -h, --help  this help;  --version  the version\n"
         "\n"
         "Exit status: 0 every step ended well; 1 a command or a hook failed;\n"
         "2 the command line or the configuration is wrong (nothing was run);\n"
         "3 a folder stayed busy; 4 the check found a problem or the night\n"
         "looked wrong; 5 a replacement waits that could not be finished (the\n"
         "after hook was not run); 128 and the signal's number after SIGTERM\n"
         "or SIGINT. With several failures, the first one's status.\n";
}

// What the job is asked to do: the night, or a look at or a restore of
// the kept nights.
enum class Action { kNight, kList, kShow, kRestore };

// Filled by ReadCommandLine, which sees to it that --show and --restore come with a night and
// --restore with a folder too. Without `log` the log goes to standard output.
struct CommandLine {
  std::string config;
  std::optional<std::string> log;
  NightOptions options;
  Action action = Action::kNight;
  std::string night;                  // --show, --restore
  std::optional<std::string> folder;  // --list, --show, --restore
};

// The options, as getopts took them before: -n, -c FILE and -l FILE, the
// short ones bundled or not (-nc FILE); the exit status where the line
// settles the run by itself.
std::variant<CommandLine, int> ReadCommandLine(JobSystem& system,
                                               std::vector<std::string> args) {
  CommandLine line;
  line.config = system.DefaultConfig();
  // For mistakes in the line itself, hence the usage after the reason. Its status becomes the
  // variant's int, which makes Main return at once.
  const auto refuse = [&](const std::string& why) {
    system.WriteError("qalmaint-nightly: " + why + "\n" + kUsage);
    return kNightRefusedConfig;
  };
  // Starts behind the program's name and outlives the loop: afterwards it stands at the first word
  // that is not an option.
  std::size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // What follows is not read as an option, so a folder whose name begins with a dash can still
    // be given.
    if (arg == "--") {
      ++i;
      break;
    }
    // Arguments are settled from left to right: a mistake before --help is refused, and what comes
    // after it is not looked at.
    if (arg == "--help") {
      system.WriteOutput(Help(line.config));
      return 0;
    }
    if (arg == "--version") {
      system.WriteOutput("qalmaint-nightly " QALMAINT_VERSION "\n");
      return 0;
    }
    if (arg == "--allow-clock-ahead") {
      line.options.allow_clock_ahead = true;
      continue;
    }
    if (arg == "--allow-large-purge") {
      line.options.allow_large_purge = true;
      continue;
    }
    if (arg == "--list" || arg == "--show" || arg == "--restore") {
      // kNight doubles as `nothing chosen yet`, so a second of the three is refused, even the same
      // one again.
      if (line.action != Action::kNight) {
        return refuse("one of --list, --show and --restore at a time");
      }
      line.action = arg == "--list"   ? Action::kList
                    : arg == "--show" ? Action::kShow
                                      : Action::kRestore;
      // The night is the very next word, whatever it looks like. The folder is not taken here but
      // after the loop, so options may stand between them: `--show NIGHT -c FILE FOLDER`.
      if (line.action != Action::kList) {
        if (i + 1 >= args.size()) return refuse(arg + " needs a night");
        line.night = args[++i];
      }
      continue;
    }
    // Has to stand after the long options and before the loop over letters, which would otherwise
    // take the second dash for an option of its own.
    if (arg.starts_with("--")) return refuse("unknown option " + arg);
    // The first plain word, or a single dash, ends the options. In `--list /srv/qal -c x` the
    // folder is taken and `-c` is then refused as unexpected.
    if (arg.size() < 2 || arg[0] != '-') break;
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char option = arg[k];
      if (option == 'n') {
        line.options.dry_run = true;
      } else if (option == 'h') {
        system.WriteOutput(Help(line.config));
        return 0;
      } else if (option == 'c' || option == 'l') {
        std::string value;
        // Both `-ncFILE` and `-nc FILE` work: after `n` and `c`, the rest of the word is the value
        // if there is any, otherwise the next word is. Only -l gives `log` a value, since just the
        // chosen side of the conditional below is evaluated; an option given twice keeps its last
        // file.
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return refuse(std::string("-") + option + " needs a file");
        }
        (option == 'c' ? line.config : line.log.emplace()) = value;
        // The remaining letters belonged to the file's name, so reading on would take them for
        // options.
        break;
      } else {
        return refuse(std::string("unknown option -") + option);
      }
    }
  }
  // The night itself takes no folder, so any word left on its line falls through to the refusal
  // below.
  if (line.action != Action::kNight && i < args.size()) {
    line.folder = args[i++];
  }
  if (i < args.size()) return refuse("unexpected argument " + args[i]);
  if (line.action == Action::kRestore && !line.folder) {
    return refuse("--restore needs the folder to restore");
  }
  return line;
}

// The job starts this same program again for its readers, so their arguments are looked for before
// the ordinary command line is read. For the job itself everything that can be refused comes
// first: options, programs, configuration, log and folder. Only then does the chosen action start.
int Main(int argc, char** argv) {
  const std::unique_ptr<JobSystem> system = MakeJobSystem();
  std::vector<std::string> args(argv, argv + argc);
  // The restoring process, which reads the history before it becomes the
  // folder's owner.
  if (args.size() == 5 && args[1] == kRestoreFolderArgument) {
    const std::unique_ptr<Env> env =
        MakeSystemEnv("qalmaint-nightly", WorkingFilePartner);
    // The history's side is reached through `system` and the folder's through `env`, which is why
    // this process, unlike the two readers below, is given both.
    const int status = RestoreFolder(*env, *system, args[2], args[3], args[4]);
    env->Flush();
    return status;
  }
  // A folder's reader, in a process of its own.
  if (args.size() >= 3 &&
      (args[1] == kReadFolderArgument || args[1] == kCopyFolderArgument)) {
    const std::unique_ptr<Env> env =
        MakeSystemEnv("qalmaint-nightly", WorkingFilePartner);
    // At least three arguments are certain here, so `begin() + 3` is valid and gives an empty list
    // when no PURGE options follow the folder.
    const int status = args[1] == kCopyFolderArgument
                           ? CopyFolder(*env, args[2])
                           : ReadFolder(*env, args[2],
                                        std::vector<std::string>(
                                            args.begin() + 3, args.end()));
    // ReadFolder does not flush what it writes and relies on this, while CopyFolder has already
    // flushed after each piece.
    env->Flush();
    return status;
  }
  // `args` is moved from here on and must not be used below; what is needed from it is in `line`.
  const std::variant<CommandLine, int> read =
      ReadCommandLine(*system, std::move(args));
  if (const int* status = std::get_if<int>(&read)) return *status;
  const CommandLine& line = std::get<CommandLine>(read);
  // Like the refusal in ReadCommandLine but without the usage, as the line itself was well formed
  // by now.
  const auto refuse = [&](const std::string& why) {
    system->WriteError("qalmaint-nightly: " + why + "\n");
    return kNightRefusedConfig;
  };

  // Both programs are required whatever the action, so --list or --show is refused as well when
  // one of them is not found.
  Programs programs;
  programs.self = system->OwnPath();
  const std::optional<std::string> qalmaint = system->FindProgram("qalmaint");
  if (!qalmaint) {
    return refuse("qalmaint is not installed beside " + programs.self +
                  " nor on PATH");
  }
  const std::optional<std::string> qalinfo = system->FindProgram("qalinfo");
  if (!qalinfo) {
    return refuse("qalinfo is not installed beside " + programs.self +
                  " nor on PATH; the job needs it");
  }
  programs.qalmaint = *qalmaint;
  programs.qalinfo = *qalinfo;

  const auto folders = ReadConfig(*system, line.config);
  if (const std::string* error = std::get_if<std::string>(&folders)) {
    return refuse(*error);
  }
  // Owned here until Main returns; RunNight and RestoreNight only borrow it, and get null without
  // -l. It is opened before any step runs, so a log that cannot be appended to stops the night
  // before it has changed a folder.
  std::unique_ptr<LogFile> log;
  if (line.log) {
    Result<std::unique_ptr<LogFile>> opened = system->OpenLog(*line.log);
    if (!opened) {
      return refuse(*line.log +
                    ": cannot append to the log: " + opened.status().reason());
    }
    log = std::move(*opened);
  }
  const std::vector<FolderConfig>& configured =
      std::get<std::vector<FolderConfig>>(folders);
  // A copy, because the configuration's own list is const while the choice may be narrowed to one
  // folder below.
  std::vector<FolderConfig> chosen = configured;
  if (line.folder) {
    std::string folder = *line.folder;
    // Makes `/srv/qal/` match a section headed `/srv/qal`, as the comparison below is of plain
    // text. The length test keeps a bare `/` from becoming empty.
    while (folder.size() > 1 &&
           (folder.back() == '/' || folder.back() == '\\')) {
      folder.pop_back();
    }
    const auto named = std::find_if(
        configured.begin(), configured.end(),
        [&](const FolderConfig& config) { return config.folder == folder; });
    if (named == configured.end()) {
      return refuse(*line.folder + " is not a folder of " + line.config);
    }
    chosen = {*named};
  } else if (line.action == Action::kShow) {
    // The one folder that kept the night.
    chosen.clear();
    for (const FolderConfig& config : configured) {
      const Result<std::vector<std::string>> nights =
          KeptNights(*system, HistoryFolder(*system, config));
      // A folder whose nights cannot be read counts as not having kept this one.
      if (nights && std::find(nights->begin(), nights->end(), line.night) !=
                        nights->end()) {
        chosen.push_back(config);
      }
    }
    if (chosen.empty()) return refuse("no folder kept the night " + line.night);
    // One night name can occur in several histories, and choosing among them is left to the
    // caller. After these two refusals exactly one folder remains, which is what `chosen.front()`
    // below needs.
    if (chosen.size() > 1) {
      return refuse("several folders kept a night " + line.night +
                    "; name the folder");
    }
  }
  switch (line.action) {
    case Action::kList:
      return ListNights(*system, programs, chosen);
    case Action::kShow:
      return ShowNight(*system, programs, chosen.front(), line.night);
    case Action::kRestore:
      // Called before the restore begins, as it is before the night below; the two actions that
      // only look return without it.
      system->Catch();
      return RestoreNight(*system, programs, chosen.front(), line.night,
                          line.options, log.get());
    // Leaves the switch for the night's run below. With no default label, a compiler can warn when
    // an Action is added and not handled here.
    case Action::kNight:
      break;
  }
  system->Catch();
  // Here `chosen` is still every configured folder, since ReadCommandLine accepts a folder only
  // with the other actions.
  return RunNight(*system, programs, chosen, line.options, log.get());
}

}  // namespace
}  // namespace qalmaint::nightly

int main(int argc, char** argv) { return qalmaint::nightly::Main(argc, argv); }
