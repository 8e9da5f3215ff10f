#include "nightly/night.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nightly/facts.h"
#include "nightly/restore.h"
#include "rules/working_files.h"

namespace qalmaint::nightly {
namespace {

constexpr char kProgram[] = "qalmaint-nightly";
// Seconds between two tries of a folder whose lock another QALMaint holds.
constexpr int kBusyInterval = 30;
// The bytes of a hook's output that go into the log; the rest is counted.
constexpr std::size_t kHookOutputLimit = 64 * 1024;

// Text a child wrote, as a log line shows it: every control byte as \xHH
// (a C1 control in UTF-8 too, both its bytes), and with `ascii_only` every
// byte past ASCII (qalmaint's screens are in the chat's code page), so that
// no control reaches the log raw.
std::string Shown(std::string_view text, bool ascii_only) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    const bool after_c1 = i > 0 &&
                          static_cast<unsigned char>(text[i - 1]) == 0xC2 &&
                          byte >= 0x80 && byte <= 0x9F;
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F || c1 || after_c1 ||
        (ascii_only && byte >= 0x80)) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

// The lines of a child's output, a last one without its line end too.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

bool IsCounter(std::string_view line) {
  std::size_t i = line.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  const std::size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits) return false;
  if (i == line.size()) return true;
  std::string_view rest = line.substr(i);
  if (!rest.starts_with("\t\t")) return false;
  rest.remove_prefix(2);
  const std::size_t count = rest.find_first_not_of("0123456789");
  return count != 0 && count != std::string_view::npos &&
         rest.substr(count) == " deleted.";
}

// A command's screen as the log shows it after a failure: its lines,
// parted at carriage returns too, without the counters it writes over
// each other, the blanks that pad them, and empty lines.
std::vector<std::string> ScreenLines(std::string_view screen) {
  std::vector<std::string> lines;
  while (!screen.empty()) {
    const std::size_t end = screen.find_first_of("\r\n");
    std::string_view line = screen.substr(0, end);
    screen.remove_prefix(end == std::string_view::npos ? screen.size()
                                                       : end + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (line.empty() || IsCounter(line)) continue;
    lines.push_back(Shown(line, true));
  }
  return lines;
}

// How a command's screen says it stopped: "<problem>!  Aborting...".
constexpr std::string_view kAborting = "!  Aborting...";

// The line of a command's screen that says why it stopped, or nothing.
std::string AbortLine(const std::vector<std::string>& screen) {
  for (const std::string& line : screen) {
    if (line.find(kAborting) != std::string::npos) return line;
  }
  return {};
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The result of one read of the folder's figures.
struct Reading {
  bool done = false;  // false: the folder stayed busy, or the job stops
  int status = 0;
  FolderFacts facts;
};

// Writes the copying reader's output, as it comes, into the night being
// kept: each file into a working file of its own, but for one that is,
// byte for byte, the night before's, which becomes a second name for that
// one. Compared as its bytes come, an unchanged file is never written.
class NightWriter {
 public:
  // `working` and `previous` (empty for none) end in their separator.
  NightWriter(JobSystem& system, std::string working, std::string previous)
      : system_(system),
        working_(std::move(working)),
        previous_(std::move(previous)) {}

  // For another run of the reader.
  void Reset() {
    line_.clear();
    name_.clear();
    before_.reset();
    file_.reset();
    status_ = Status::Ok();
    messages_.clear();
  }
  void Take(std::string_view piece);
  // Once the reader has ended well: whether every file it sent is whole in
  // the night, and where not why.
  Status Finished() const {
    if (!status_.ok() || name_.empty()) return status_;
    return Status::Failure(name_ + ": the copy ended short");
  }
  // What the reader said instead of sending the files.
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  void Line(std::string_view line);
  void Bytes(std::string_view bytes);
  void Failed(const Status& failure) {
    if (status_.ok())
      status_ = Status::Failure(name_ + ": " + failure.reason());
  }

  JobSystem& system_;
  std::string working_;
  std::string previous_;
  std::string line_;  // a line being read
  std::string name_;  // the file being taken; empty between files
  std::uint64_t left_ = 0;
  std::uint64_t taken_ = 0;
  // The night before's file while the bytes taken are its own; the new
  // file once they differ.
  std::unique_ptr<PieceReader> before_;
  std::unique_ptr<WholeFile> file_;
  Status status_ = Status::Ok();
  std::vector<std::string> messages_;
};

void NightWriter::Take(std::string_view piece) {
  while (!piece.empty() && status_.ok()) {
    if (name_.empty()) {
      const std::size_t end = piece.find('\n');
      line_ += piece.substr(0, end);
      if (end == std::string_view::npos) {
        if (line_.size() > 4096) status_ = Status::Failure("a line too long");
        return;
      }
      piece.remove_prefix(end + 1);
      Line(line_);
      line_.clear();
      continue;
    }
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(left_, piece.size()));
    Bytes(piece.substr(0, size));
    piece.remove_prefix(size);
  }
}

void NightWriter::Line(std::string_view line) {
  constexpr std::string_view kMessage = "message ";
  if (line.starts_with(kMessage)) {
    messages_.emplace_back(line.substr(kMessage.size()));
    return;
  }
  const std::size_t blank = line.rfind(' ');
  std::uint64_t size = 0;
  const std::string_view digits =
      blank == std::string_view::npos ? line : line.substr(blank + 1);
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), size);
  const std::string_view name = blank == std::string_view::npos || blank < 5
                                    ? std::string_view()
                                    : line.substr(5, blank - 5);
  // Only the data files' own names: nothing the reader sends may name a
  // path.
  if (!line.starts_with("file ") || error != std::errc() ||
      end != digits.data() + digits.size() || FindDataFile(name) == nullptr) {
    status_ = Status::Failure("the copying reader's output is not understood");
    return;
  }
  name_ = std::string(name);
  left_ = size;
  taken_ = 0;
  if (!previous_.empty()) {
    const Result<std::uint64_t> before_size =
        system_.FileSize(previous_ + name_);
    if (before_size && *before_size == size) {
      Result<std::unique_ptr<PieceReader>> before =
          system_.ReadInPieces(previous_ + name_);
      if (before) before_ = std::move(*before);
    }
  }
  if (!before_) {
    Result<std::unique_ptr<WholeFile>> file =
        system_.CreateWholeFile(working_ + name_);
    if (!file) return Failed(file.status());
    file_ = std::move(*file);
  }
  if (left_ == 0) Bytes({});
}

void NightWriter::Bytes(std::string_view bytes) {
  if (before_) {
    std::string kept(bytes.size(), '\0');
    const Result<std::size_t> read = before_->Read(kept.data(), kept.size());
    if (!read || *read != bytes.size() || kept != bytes) {
      // From here on a file of its own: the bytes so far are the night
      // before's.
      before_.reset();
      Result<std::unique_ptr<WholeFile>> file =
          system_.CreateWholeFile(working_ + name_);
      if (!file) return Failed(file.status());
      file_ = std::move(*file);
      Result<std::unique_ptr<PieceReader>> again =
          system_.ReadInPieces(previous_ + name_);
      if (!again) return Failed(again.status());
      std::string buffer(1 << 16, '\0');
      for (std::uint64_t copied = 0; copied < taken_;) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer.size(), taken_ - copied));
        const Result<std::size_t> got = (*again)->Read(buffer.data(), want);
        if (!got || *got != want) {
          return Failed(got ? Status::Failure("the night before's copy "
                                              "changed")
                            : got.status());
        }
        if (const Status appended =
                file_->Append(std::string_view(buffer.data(), want));
            !appended.ok()) {
          return Failed(appended);
        }
        copied += want;
      }
    }
  }
  if (file_) {
    if (const Status appended = file_->Append(bytes); !appended.ok()) {
      return Failed(appended);
    }
  }
  taken_ += bytes.size();
  left_ -= bytes.size();
  if (left_ != 0) return;
  const Status finished =
      file_ ? file_->Finish()
            : system_.LinkFile(previous_ + name_, working_ + name_);
  if (!finished.ok()) return Failed(finished);
  before_.reset();
  file_.reset();
  name_.clear();
}

// The folder's name in the history: every byte of its path but letters,
// digits, '.', '_' and '-' as %HH, so that no two folders share one, and
// no separator or ".." of the path comes through.
std::string BoardName(std::string_view folder) {
  std::string name;
  for (const char c : folder) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') {
      name += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      name += escaped;
    }
  }
  if (name.find_first_not_of('.') == std::string::npos) {
    name = std::string(name.size(), '%');
    for (std::size_t i = 0; i < name.size(); i += 3) name.replace(i, 1, "%2E");
  }
  return name;
}

// A kept night's folder, not one still being written.
bool IsNightName(std::string_view name) {
  return !name.empty() && name.front() != '.' && !name.ends_with(".part");
}

// A night's name is the time it was kept, "-NN" after it for a later
// night kept under the same name: its time, then its number (1 for none).
std::pair<std::string_view, unsigned long> NightOrder(std::string_view name) {
  if (name.ends_with(".part")) name.remove_suffix(5);
  const std::size_t dash = name.find('-');
  unsigned long number = 1;
  if (dash != std::string_view::npos) {
    const std::string_view digits = name.substr(dash + 1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), number)
            .ptr != digits.data() + digits.size()) {
      number = 0;
    }
  }
  return {name.substr(0, dash), number};
}

bool NightBefore(std::string_view a, std::string_view b) {
  return NightOrder(a) < NightOrder(b);
}

class FolderNight {
 public:
  FolderNight(JobSystem& system, const Programs& programs,
              const FolderConfig& config, const NightOptions& options,
              LogFile* log)
      : system_(system),
        programs_(programs),
        config_(config),
        options_(options),
        log_(log) {}

  int status() const { return status_; }
  void Run();
  void DryRun();
  // Puts the files of the kept night `night` back (its dry run, with
  // `dry_run`), as RestoreNight says.
  void Restore(const std::string& night);

 private:
  void Log(const std::string& text);
  void Fail(int status, const std::string& text);
  bool Stopped() const { return system_.Caught() != 0; }
  std::string StopText() const {
    return "stopped by signal " + std::to_string(system_.Caught());
  }

  bool Writable();
  bool Hook(const char* name, const std::string& command);
  // Waits a while for a busy folder; false once busy_wait has passed.
  bool WaitBusy(const std::string& what);
  // The figures, or with `writer` the files the copying reader sends.
  Reading Read(bool wait_when_busy,
               std::string_view argument = kReadFolderArgument,
               NightWriter* writer = nullptr);
  // Whether the reading lets the night go on; what it found is logged.
  bool Judge(const Reading& reading);
  void LogConsistent(const FolderFacts& facts);
  // Whether the night looks right for PURGE: the clock and the share.
  std::optional<std::string> LooksWrong(const FolderFacts& facts) const;
  // qalmaint with `words`, waiting while the folder is busy (`what` did
  // not run then); nothing once the job is stopped or the folder stayed
  // busy, which it has reported.
  std::optional<ChildEnd> RunQalmaint(const std::vector<std::string>& words,
                                      const std::string& what);
  bool Command(const std::vector<std::string>& words);
  // qalmaint's run that finishes a replacement a stopped run began (every
  // qalmaint command does so first, this one does nothing else); false
  // after it has reported that the folder stayed busy, or that the
  // replacement waits and cannot be finished.
  bool FinishReplacement();
  void Steps();
  std::string HistoryFolder() const {
    return nightly::HistoryFolder(system_, config_);
  }
  // Keeps the data files as they are before the night changes them; false
  // after it has said why it could not, or the job stops.
  bool Keep();
  // Keeps them whatever `keep` says, waiting for a busy folder or not;
  // the night's path in `kept`.
  bool KeepCopy(bool wait_when_busy, std::string& kept);
  // Whether the kept night at `path` passes qalinfo's check, said where not.
  bool NightChecks(const std::string& path);
  // The restoring process, which puts the files kept at `night` back over
  // those just kept at `kept`.
  void PutBack(const std::string& night, const std::string& kept);
  // Removes the nights beyond `keep`, oldest first.
  void Prune();
  // After the steps: a replacement a failed step left finished, then the
  // after hook, unless the files are half replaced.
  void BringBack();

  JobSystem& system_;
  const Programs& programs_;
  const FolderConfig& config_;
  const NightOptions& options_;
  LogFile* log_;
  int status_ = 0;
  int waited_ = 0;
  // A replacement waits that could not be finished: the chat must not be
  // started on the folder.
  bool half_replaced_ = false;
};

void FolderNight::Log(const std::string& text) {
  const std::string line =
      system_.LocalTimeStamp() + " " + config_.folder + ": " + text + "\n";
  if (log_) {
    log_->Append(line).IgnoreFailure();
  } else {
    system_.WriteOutput(line);
  }
}

// The folder's first failure is kept for the night's status; each is said
// on standard error, which cron mails and systemd keeps in the journal.
void FolderNight::Fail(int status, const std::string& text) {
  system_.WriteError(std::string(kProgram) + ": " + config_.folder + ": " +
                     text + "\n");
  Log("FAILED: " + text);
  if (status_ == 0) status_ = status;
}

bool FolderNight::Hook(const char* name, const std::string& command) {
  Log(std::string(name) + ": " + command);
  ChildRun run;
  run.arguments = system_.ShellCommand(command);
  run.folder = config_.folder;
  run.time_limit = config_.hook_timeout;
  run.output_limit = kHookOutputLimit;
  run.errors_with_output = true;
  // The hook that puts the board back after a stop runs all the same.
  run.stoppable = !Stopped();
  const ChildEnd end = system_.Run(run);
  const std::string prefix = std::string(name) + " output: ";
  for (std::string_view line : Lines(end.output)) {
    Log(prefix + Shown(line, false));
  }
  if (end.output_dropped > 0) {
    Log(std::string(name) + ": " + std::to_string(end.output_dropped) +
        " more bytes of output were not logged (the log keeps " +
        std::to_string(kHookOutputLimit) + ")");
  }
  const std::string which = std::string("the ") + name + " hook ";
  switch (end.how) {
    case ChildEnd::How::kExited:
      if (end.status == 0) return true;
      Fail(kNightFailedStep, which + "failed with status " +
                                 std::to_string(end.status) + ": " + command);
      return false;
    case ChildEnd::How::kTimedOut:
      Fail(kNightFailedStep, which + "did not end within hook_timeout = " +
                                 std::to_string(config_.hook_timeout) +
                                 "s and was stopped: " + command);
      return false;
    case ChildEnd::How::kSignalled:
      Fail(kNightFailedStep, which + "was ended by signal " +
                                 std::to_string(end.status) + ": " + command);
      return false;
    case ChildEnd::How::kStopped:
      Log(std::string(name) + ": " + StopText());
      return false;
    case ChildEnd::How::kNotStarted:
      Fail(kNightFailedStep,
           which + "could not be started (" + end.reason + "): " + command);
      return false;
  }
  return false;
}

bool FolderNight::WaitBusy(const std::string& what) {
  if (waited_ >= config_.busy_wait) {
    Fail(kNightBusy, "the folder stayed locked by another QALMaint for " +
                         std::to_string(config_.busy_wait) + "s: " + what +
                         " did not run");
    return false;
  }
  const int pause = std::min(kBusyInterval, config_.busy_wait - waited_);
  Log(what + ": the folder is locked by another QALMaint; trying again in " +
      std::to_string(pause) + "s");
  system_.Sleep(pause);
  waited_ += pause;
  return !Stopped();
}

Reading FolderNight::Read(bool wait_when_busy, std::string_view argument,
                          NightWriter* writer) {
  Reading reading;
  for (;;) {
    if (Stopped()) return reading;
    ChildRun run;
    run.arguments = {programs_.self, std::string(argument), config_.folder};
    if (argument == kReadFolderArgument) {
      run.arguments.insert(run.arguments.end(), config_.purge.begin(),
                           config_.purge.end());
    }
    if (writer != nullptr) {
      writer->Reset();
      run.output_to = [writer](std::string_view piece) { writer->Take(piece); };
    }
    const ChildEnd end = system_.Run(run);
    if (end.how == ChildEnd::How::kStopped) return reading;
    if (end.how != ChildEnd::How::kExited) {
      reading.done = true;
      reading.status = kFactsUnreadable;
      reading.facts.messages.push_back(
          end.how == ChildEnd::How::kNotStarted
              ? "the reader could not be started: " + end.reason
              : "the reader was ended by signal " + std::to_string(end.status));
      return reading;
    }
    if (end.status == kFactsBusy && wait_when_busy) {
      if (!WaitBusy("check")) return reading;
      continue;
    }
    reading.done = true;
    reading.status = end.status;
    if (end.output_dropped > 0) {
      reading.status = kFactsUnreadable;
      reading.facts.messages.push_back("the reader wrote more than was kept");
      return reading;
    }
    reading.facts = ParseFacts(end.output);
    if (writer != nullptr) reading.facts.messages = writer->messages();
    for (std::string_view line : Lines(end.errors)) {
      reading.facts.messages.push_back(std::string(line));
    }
    return reading;
  }
}

void FolderNight::LogConsistent(const FolderFacts& facts) {
  Log("check: consistent; " + std::to_string(facts.blank_users) +
      " blank users, " + std::to_string(facts.unused_responses) +
      " unused responses");
}

bool FolderNight::Judge(const Reading& reading) {
  if (!reading.done) return false;
  const FolderFacts& facts = reading.facts;
  const auto first = [](const std::vector<std::string>& lines) {
    return lines.empty() ? std::string("no reason given") : lines.front();
  };
  switch (reading.status) {
    case kFactsRead:
      return true;
    case kFactsProblem:
      for (const std::string& problem : facts.problems) {
        Log("check: " + Shown(problem, false));
      }
      Fail(kNightCheckProblem,
           "the check found a problem: " + Shown(first(facts.problems), false) +
               "; nothing more runs in this folder");
      return false;
    case kFactsReplacementWaits:
      for (const std::string& line : facts.messages) {
        Log("check: " + Shown(line, false));
      }
      half_replaced_ = true;
      Fail(kNightReplacementWaits,
           "the check: a replacement of the data files waits: " +
               Shown(first(facts.messages), false) +
               " Nothing more runs in this folder, and the after hook does "
               "not run.");
      return false;
    case kFactsBusy:
      Fail(kNightBusy,
           "the folder is locked by another QALMaint: no figures of the "
           "check");
      return false;
    default:
      for (const std::string& line : facts.messages) {
        Log("check: " + Shown(line, false));
      }
      Fail(kNightCheckProblem, "the check failed with status " +
                                   std::to_string(reading.status) + ": " +
                                   Shown(first(facts.messages), false));
      return false;
  }
}

std::optional<std::string> FolderNight::LooksWrong(
    const FolderFacts& facts) const {
  if (config_.clock_slack && !options_.allow_clock_ahead && facts.newest &&
      facts.days_since_newest > *config_.clock_slack) {
    return "the clock looks wrong: today, " + facts.today + ", is " +
           std::to_string(facts.days_since_newest) +
           " days after the newest last entry in USERS.QAL (" + *facts.newest +
           "), more than clock_slack = " +
           std::to_string(*config_.clock_slack) +
           "; set the clock, or, where nobody has come in for that long, "
           "run once with --allow-clock-ahead (clock_slack = off turns the "
           "check off)";
  }
  const std::optional<std::uint64_t> most =
      config_.max_purge.Of(facts.live_users);
  if (most && !options_.allow_large_purge && facts.purged.size() > *most) {
    return "PURGE would take " + std::to_string(facts.purged.size()) +
           " of the " + std::to_string(facts.live_users) +
           " users that are not blank, more than max_purge = " +
           config_.max_purge.Shown() + " (" + std::to_string(*most) +
           "); look at them with qalinfo purge, then run once with "
           "--allow-large-purge, or set a larger max_purge";
  }
  return std::nullopt;
}

std::optional<ChildEnd> FolderNight::RunQalmaint(
    const std::vector<std::string>& words, const std::string& what) {
  const std::string shown = "qalmaint " + Joined(words);
  for (;;) {
    if (Stopped()) return std::nullopt;
    ChildRun run;
    run.arguments = {programs_.qalmaint};
    run.arguments.insert(run.arguments.end(), words.begin(), words.end());
    // qalmaint enters the folder itself, as qalinfo -C does: as root it
    // follows no link on the way but root's.
    run.environment = {{"QALMAINT_FOLDER", config_.folder}};
    ChildEnd end = system_.Run(run);
    if (end.how == ChildEnd::How::kStopped) {
      Log(shown + ": " + StopText());
      return std::nullopt;
    }
    if (end.how == ChildEnd::How::kExited && end.status == kNightBusy) {
      if (!WaitBusy(what)) return std::nullopt;
      continue;
    }
    return end;
  }
}

bool FolderNight::Command(const std::vector<std::string>& words) {
  const std::string shown = "qalmaint " + Joined(words);
  const std::optional<ChildEnd> ran =
      RunQalmaint(words, "qalmaint " + words.front());
  if (!ran) return false;
  const ChildEnd& end = *ran;
  const bool exited = end.how == ChildEnd::How::kExited;
  if (exited && end.status == 0) {
    for (std::string_view line : Lines(end.errors)) {
      Log(Shown(line, true));
    }
    return true;
  }
  std::string ending;
  if (exited) {
    ending = "failed with status " + std::to_string(end.status);
  } else if (end.how == ChildEnd::How::kNotStarted) {
    ending = "could not be started (" + end.reason + ")";
  } else {
    ending = "was ended by signal " + std::to_string(end.status);
  }
  Log(shown + ": " + ending);
  const std::vector<std::string> screen = ScreenLines(end.output);
  for (const std::string& line : screen) Log(line);
  const std::vector<std::string> errors = ScreenLines(end.errors);
  for (const std::string& line : errors) Log(line);
  // The command's own words for why it stopped, for the sysop's mail.
  std::string reason = AbortLine(screen);
  if (!errors.empty()) reason += (reason.empty() ? "" : " ") + errors.front();
  if (reason.empty()) reason = "no reason given";
  if (exited && end.status == kNightReplacementWaits) {
    half_replaced_ = true;
    Fail(kNightReplacementWaits, "qalmaint " + words.front() +
                                     " found a replacement it cannot "
                                     "finish: " +
                                     reason);
  } else {
    Fail(kNightFailedStep,
         "qalmaint " + words.front() + " " + ending + ": " + reason);
  }
  return false;
}

bool FolderNight::FinishReplacement() {
  const std::string shown = "qalmaint --finish-replacement";
  const std::optional<ChildEnd> ran =
      RunQalmaint({"--finish-replacement"}, shown);
  if (!ran) return false;
  const ChildEnd& end = *ran;
  const bool exited = end.how == ChildEnd::How::kExited;
  // What it says on standard error (that it finished a replacement, or
  // which file is which) goes into the log.
  const std::vector<std::string> errors = ScreenLines(end.errors);
  for (const std::string& line : errors) Log(line);
  if (exited && end.status == 0) return true;
  const std::vector<std::string> screen = ScreenLines(end.output);
  std::string waits = AbortLine(screen);
  waits.erase(std::min(waits.size(), waits.find(kAborting)));
  const auto without_name = [](std::string line) {
    constexpr std::string_view kName = "qalmaint: ";
    if (line.starts_with(kName)) line.erase(0, kName.size());
    return line;
  };
  if (exited && end.status == kNightReplacementWaits) {
    half_replaced_ = true;
    Fail(kNightReplacementWaits,
         (waits.empty() ? std::string("a replacement of the data files waits")
                        : waits) +
             ", and qalmaint cannot finish the replacement; " +
             (errors.empty() ? std::string() : without_name(errors.back())) +
             " Nothing more runs in this folder, and the after hook does "
             "not run.");
    return false;
  }
  // A folder that cannot be entered or locked, say: the check that comes
  // next says what is wrong with it, with its own status.
  Log(shown + (exited ? " failed with status " + std::to_string(end.status)
                      : std::string(" did not end normally")));
  for (const std::string& line : screen) Log(line);
  return true;
}

void FolderNight::Steps() {
  Reading reading = Read(true);
  if (!Judge(reading)) return;
  FolderFacts facts = reading.facts;
  if (!config_.purge.empty()) {
    if (const std::optional<std::string> wrong = LooksWrong(facts)) {
      Fail(kNightCheckProblem, *wrong);
      return;
    }
    LogConsistent(facts);
    std::vector<std::string> words = {"PURGE"};
    words.insert(words.end(), config_.purge.begin(), config_.purge.end());
    if (!Command(words)) return;
    reading = Read(true);
    const std::uint64_t deleted =
        reading.done && reading.status == kFactsRead
            ? reading.facts.blank_users - facts.blank_users
            : facts.purged.size();
    Log("qalmaint " + Joined(words) + ": " +
        Plural(deleted, "user was deleted.", "users were deleted.") +
        " Purge completed.");
    for (const std::string& line : facts.purged) Log(Shown(line, false));
    if (!Judge(reading)) return;
    facts = reading.facts;
  }
  LogConsistent(facts);
  if (config_.pack) {
    if (!config_.pack_options.empty() || facts.blank_users != 0) {
      std::vector<std::string> words = {"PACK"};
      words.insert(words.end(), config_.pack_options.begin(),
                   config_.pack_options.end());
      if (!Command(words)) return;
      reading = Read(true);
      Log("qalmaint " + Joined(words) + ": " +
          std::to_string(facts.user_records - reading.facts.user_records) +
          " empty user records were removed. Pack completed.");
      if (!Judge(reading)) return;
      facts = reading.facts;
      LogConsistent(facts);
    } else {
      Log("PACK: no blank user record to remove");
    }
  }
  if (!config_.biopack) return;
  if (facts.unused_responses == 0) {
    Log("BIOPACK: no unused response to remove");
    return;
  }
  // ALL removes every unused response in the one run, where plain BIOPACK
  // would take a run, and a copy of the whole response file, for each
  // 10,000 of them.
  if (!Command({"BIOPACK", "ALL"})) return;
  reading = Read(true);
  Log("qalmaint BIOPACK ALL: " +
      std::to_string(facts.response_records - reading.facts.response_records) +
      " unused response records were removed. BioPack completed.");
  if (!Judge(reading)) return;
  facts = reading.facts;
  if (facts.unused_responses != 0) {
    Fail(kNightFailedStep, "BIOPACK ALL left " +
                               std::to_string(facts.unused_responses) +
                               " unused responses");
    return;
  }
  LogConsistent(facts);
}

bool FolderNight::Keep() {
  if (config_.keep == 0) return true;
  std::string kept;
  return KeepCopy(true, kept);
}

bool FolderNight::KeepCopy(bool wait_when_busy, std::string& kept) {
  const std::string board = HistoryFolder();
  const std::string night = system_.UtcNameStamp();
  const auto fail = [&](const std::string& why) {
    Fail(kNightFailedStep,
         "cannot keep the night's copy of the data files in " + board + ": " +
             why + "; nothing was changed in this folder");
    return false;
  };
  if (const Status made = system_.MakePrivateFolder(board); !made.ok()) {
    return fail(made.reason());
  }
  Result<std::vector<std::string>> entries = system_.FolderEntries(board);
  if (!entries) return fail(entries.status().reason());
  // A night is named after every night before it, kept or begun, so that
  // the oldest nights are removed first: also where one was kept in the
  // same second, or the clock has been set back since.
  std::string newest;
  std::string previous;
  for (const std::string& entry : *entries) {
    if (IsNightName(entry) || entry.ends_with(".part")) {
      if (newest.empty() || NightBefore(newest, entry)) newest = entry;
    }
    if (IsNightName(entry) &&
        (previous.empty() || NightBefore(previous, entry))) {
      previous = entry;
    }
  }
  std::string name = night;
  if (!newest.empty() && !NightBefore(newest, night)) {
    const auto [time, number] = NightOrder(newest);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "-%02lu", number + 1);
    name = std::string(time) + suffix;
  }
  for (const std::string& entry : *entries) {
    if (entry.ends_with(".part")) {
      // What a night stopped while keeping left.
      system_.RemoveTree(board + entry).IgnoreFailure();
    }
  }
  const std::string working = board + name + ".part";
  if (const Status made = system_.MakePrivateFolder(working); !made.ok()) {
    return fail(made.reason());
  }
  const auto discard = [&] { system_.RemoveTree(working).IgnoreFailure(); };
  const char separator = board.back();
  // Read as the folder's owner, under its lock, by a process of its own;
  // only the bytes come to the job, which writes them where only it may
  // read them.
  NightWriter writer(
      system_, working + separator,
      previous.empty() ? std::string() : board + previous + separator);
  const Reading reading = Read(wait_when_busy, kCopyFolderArgument, &writer);
  if (!reading.done) {
    discard();
    return false;
  }
  if (reading.status == kFactsBusy && !wait_when_busy) {
    discard();
    Fail(kNightBusy,
         "the folder is locked by another QALMaint: nothing was kept or "
         "restored");
    return false;
  }
  if (reading.status != kFactsRead) {
    discard();
    return Judge(reading);
  }
  if (const Status written = writer.Finished(); !written.ok()) {
    discard();
    return fail(written.reason());
  }
  if (const Status synced = system_.SyncFolderAt(working); !synced.ok()) {
    discard();
    return fail(synced.reason());
  }
  if (const Status renamed = system_.RenameEntry(working, board + name);
      !renamed.ok()) {
    discard();
    return fail(renamed.reason());
  }
  if (const Status synced = system_.SyncFolderAt(board); !synced.ok()) {
    return fail(synced.reason());
  }
  kept = board + name;
  Log("kept the data files as they were in " + kept);
  return true;
}

void FolderNight::Prune() {
  if (config_.keep == 0) return;
  const std::string board = HistoryFolder();
  const Result<std::vector<std::string>> kept = KeptNights(system_, board);
  if (!kept) return;
  const std::vector<std::string>& nights = *kept;
  for (std::size_t i = 0;
       i + static_cast<std::size_t>(config_.keep) < nights.size(); ++i) {
    if (const Status removed = system_.RemoveTree(board + nights[i]);
        !removed.ok()) {
      Log("cannot remove the kept night " + board + nights[i] + ": " +
          removed.reason());
      return;
    }
    Log("removed the kept night " + board + nights[i]);
  }
}

void FolderNight::BringBack() {
  if (status_ != 0 && status_ != kNightBusy && !half_replaced_ && !Stopped()) {
    FinishReplacement();
  }
  if (half_replaced_) {
    Log("after: not run, since the data files are half replaced");
  } else if (!config_.after.empty()) {
    Hook("after", config_.after);
  }
}

// A folder the job may not write, as a folder left out of the service's
// ReadWritePaths= is, is said before any hook takes the chat down.
bool FolderNight::Writable() {
  if (!system_.IsOnReadOnlyFileSystem(config_.folder)) return true;
  Fail(kNightFailedStep,
       "the folder is on a file system that is read only for the job; "
       "under the systemd service, add it to ReadWritePaths= with "
       "systemctl edit qalmaint-nightly, and nothing runs in it until then");
  return false;
}

void FolderNight::Run() {
  Log("night begins");
  if (!Writable()) {
    Log("night ends after a failure (status " + std::to_string(status_) + ")");
    return;
  }
  // A replacement that a stopped run began is finished before anything
  // else, and again after a failed step; where it cannot be, the chat is
  // not started on the folder.
  if (config_.before.empty() || Hook("before", config_.before)) {
    if (!Stopped() && FinishReplacement() && !Stopped() && Keep() &&
        !Stopped()) {
      Steps();
    }
  }
  BringBack();
  if (Stopped()) {
    Log("night ends: " + StopText());
  } else if (status_ == 0) {
    Prune();
    Log("night ends: every step ended well");
  } else {
    Log("night ends after a failure (status " + std::to_string(status_) + ")");
  }
}

void FolderNight::DryRun() {
  Log("dry run: nothing is changed");
  Writable();
  if (!config_.before.empty()) Log("would run: before: " + config_.before);
  Log("would run: check");
  const Reading reading = Read(false);
  if (reading.done && reading.status == kFactsRead) {
    const FolderFacts& facts = reading.facts;
    Log("check: consistent; " + std::to_string(facts.live_users) + " users, " +
        std::to_string(facts.blank_users) + " blank records, " +
        std::to_string(facts.unused_responses) + " unused responses");
    if (!config_.purge.empty()) {
      const std::optional<std::uint64_t> most =
          config_.max_purge.Of(facts.live_users);
      Log("PURGE would take " + std::to_string(facts.purged.size()) +
          " of the " + std::to_string(facts.live_users) +
          " users that are not blank (max_purge = " +
          config_.max_purge.Shown() +
          (most ? ": " + std::to_string(*most) : std::string()) + ")");
      Log(facts.newest
              ? "the newest last entry in USERS.QAL is " + *facts.newest +
                    ", " + std::to_string(facts.days_since_newest) +
                    " days before today, " + facts.today + " (clock_slack = " +
                    (config_.clock_slack ? std::to_string(*config_.clock_slack)
                                         : std::string("off")) +
                    ")"
              : "USERS.QAL has no user who is not blank");
      if (const std::optional<std::string> wrong = LooksWrong(facts)) {
        Log("the night would stop before PURGE: " + *wrong);
      }
    }
  } else if (!Judge(reading)) {
    // Said by Judge; the steps are still shown.
  }
  if (!config_.purge.empty()) {
    Log("would run: qalmaint PURGE " + Joined(config_.purge));
    ChildRun run;
    run.arguments = {programs_.qalinfo, "-C", config_.folder, "purge"};
    run.arguments.insert(run.arguments.end(), config_.purge.begin(),
                         config_.purge.end());
    const ChildEnd end = system_.Run(run);
    for (std::string_view line : Lines(end.output)) {
      Log("PURGE would blank: " + Shown(line, false));
    }
    for (std::string_view line : Lines(end.errors)) Log(Shown(line, false));
    if (end.how == ChildEnd::How::kExited && end.status == kNightBusy) {
      Fail(kNightBusy,
           "the folder is locked by another QALMaint: no preview of PURGE");
    } else if (end.how == ChildEnd::How::kExited &&
               end.status == kNightReplacementWaits) {
      Fail(kNightReplacementWaits,
           "a replacement of the data files waits: no preview of PURGE");
    } else if (end.how != ChildEnd::How::kExited || end.status != 0) {
      const std::vector<std::string_view> errors = Lines(end.errors);
      Fail(kNightCheckProblem,
           "qalinfo purge failed with status " + std::to_string(end.status) +
               ": " +
               (errors.empty() ? std::string("no reason given")
                               : Shown(errors.front(), false)));
    }
  }
  if (!config_.pack_options.empty()) {
    Log("would run: qalmaint PACK " + Joined(config_.pack_options));
  } else if (config_.pack) {
    Log("would run if needed after PURGE: qalmaint PACK");
  }
  if (config_.biopack) {
    Log("would run if needed after PURGE: qalmaint BIOPACK ALL, once");
  }
  if (!config_.after.empty()) Log("would run: after: " + config_.after);
}

bool FolderNight::NightChecks(const std::string& path) {
  ChildRun run;
  run.arguments = {programs_.qalinfo, "-C", path, "check"};
  const ChildEnd end = system_.Run(run);
  if (end.how == ChildEnd::How::kExited && end.status == 0) return true;
  std::vector<std::string_view> lines = Lines(end.errors);
  for (std::string_view line : Lines(end.output)) lines.push_back(line);
  Fail(
      kNightCheckProblem,
      "the files kept in " + path + " fail their check (qalinfo check: " +
          (end.how == ChildEnd::How::kExited
               ? "status " + std::to_string(end.status)
               : std::string("did not end normally")) +
          (lines.empty() ? std::string() : ", " + Shown(lines.front(), false)) +
          "); nothing was changed");
  return false;
}

void FolderNight::Restore(const std::string& night) {
  const std::string board = HistoryFolder();
  const Result<std::vector<std::string>> nights = KeptNights(system_, board);
  if (!nights ||
      std::find(nights->begin(), nights->end(), night) == nights->end()) {
    Fail(kNightRefusedConfig,
         "no night " + night + " is kept in " + board +
             (nights ? std::string() : ": " + nights.status().reason()));
    return;
  }
  const std::string path = board + night;
  if (options_.dry_run) {
    Log("dry run of the restore of " + path + ": nothing is changed");
    if (!NightChecks(path)) return;
    if (!config_.before.empty()) Log("would run: before: " + config_.before);
    Log("would keep the data files as they are, then put back those kept "
        "in " +
        path);
    if (!config_.after.empty()) Log("would run: after: " + config_.after);
    const int shown = ShowDiff(system_, programs_, path, config_.folder);
    if (shown != 0) {
      Fail(shown,
           "qalinfo diff could not compare the night with the data files "
           "(status " +
               std::to_string(shown) + ")");
    }
    return;
  }
  Log("restore of " + path + " begins");
  // Refused before the before hook, the restore runs no hook at all.
  if (NightChecks(path) && Writable()) {
    if ((config_.before.empty() || Hook("before", config_.before)) &&
        !Stopped()) {
      std::string kept;
      if (KeepCopy(false, kept) && !Stopped()) PutBack(path, kept);
    }
    BringBack();
  }
  if (Stopped()) {
    Log("restore ends: " + StopText());
  } else if (status_ == 0) {
    Log("restore ends: the night's files are back");
  } else {
    Log("restore ends after a failure (status " + std::to_string(status_) +
        ")");
  }
}

void FolderNight::PutBack(const std::string& night, const std::string& kept) {
  ChildRun run;
  run.arguments = {programs_.self, std::string(kRestoreFolderArgument),
                   config_.folder, night, kept};
  // Short, and finished once begun: a stop of the job waits for it.
  run.stoppable = false;
  const ChildEnd end = system_.Run(run);
  const bool exited = end.how == ChildEnd::How::kExited;
  const std::vector<std::string> screen = ScreenLines(end.output);
  const std::vector<std::string> errors = ScreenLines(end.errors);
  for (const std::string& line : errors) Log(line);
  std::string reason = AbortLine(screen);
  if (!errors.empty()) reason += (reason.empty() ? "" : " ") + errors.front();
  if (reason.empty()) reason = "no reason given";
  if (exited && end.status == 0) {
    Log("restored the data files kept in " + night +
        "; the files as they were before are kept in " + kept);
  } else if (exited && end.status == kNightBusy) {
    Fail(kNightBusy,
         "the folder is locked by another QALMaint: nothing was restored");
  } else if (exited && end.status == kNightReplacementWaits) {
    half_replaced_ = true;
    Fail(kNightReplacementWaits,
         "the restore found a replacement it cannot finish: " + reason +
             " Nothing more runs in this folder, and the after hook does "
             "not run.");
  } else {
    for (const std::string& line : screen) Log(line);
    Fail(kNightFailedStep,
         "the restore " +
             (exited ? "failed with status " + std::to_string(end.status)
                     : std::string("did not end normally")) +
             ": " + reason);
  }
}

}  // namespace

std::string HistoryFolder(JobSystem& system, const FolderConfig& config) {
  const std::string history =
      config.history.empty() ? system.DefaultHistory() : config.history;
  const char separator = history.find('\\') != std::string::npos &&
                                 history.find('/') == std::string::npos
                             ? '\\'
                             : '/';
  return history +
         (history.ends_with(separator) ? "" : std::string(1, separator)) +
         BoardName(config.folder) + separator;
}

Result<std::vector<std::string>> KeptNights(JobSystem& system,
                                            const std::string& board) {
  Result<std::vector<std::string>> entries = system.FolderEntries(board);
  if (!entries) return entries;
  std::vector<std::string> nights;
  for (const std::string& entry : *entries) {
    if (IsNightName(entry)) nights.push_back(entry);
  }
  std::sort(nights.begin(), nights.end(), NightBefore);
  return nights;
}

int ShowDiff(JobSystem& system, const Programs& programs,
             const std::string& night, const std::string& next) {
  ChildRun run;
  run.arguments = {programs.qalinfo, "diff", night, next};
  run.output_limit = std::numeric_limits<std::size_t>::max();
  const ChildEnd end = system.Run(run);
  system.WriteOutput(end.output);
  system.WriteError(end.errors);
  if (end.how != ChildEnd::How::kExited) return kNightFailedStep;
  // 1: the copies differ, as a night's do.
  return end.status == 1 ? 0 : end.status;
}

int RunNight(JobSystem& system, const Programs& programs,
             const std::vector<FolderConfig>& folders,
             const NightOptions& options, LogFile* log) {
  int night_status = 0;
  for (const FolderConfig& config : folders) {
    if (system.Caught() != 0) break;
    FolderNight night(system, programs, config, options, log);
    if (options.dry_run) {
      night.DryRun();
    } else {
      night.Run();
    }
    if (night_status == 0) night_status = night.status();
  }
  if (system.Caught() != 0) return 128 + system.Caught();
  return night_status;
}

int RestoreNight(JobSystem& system, const Programs& programs,
                 const FolderConfig& folder, const std::string& night,
                 const NightOptions& options, LogFile* log) {
  FolderNight restore(system, programs, folder, options, log);
  restore.Restore(night);
  if (system.Caught() != 0) return 128 + system.Caught();
  return restore.status();
}

}  // namespace qalmaint::nightly
