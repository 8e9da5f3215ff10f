/*
 * Runs inside the short-lived reader processes that the job starts, and also holds the job's
 * parser for what they print. ReadFolder and CopyFolder both begin with EnterLocked, which must
 * succeed before a data file is touched. Results leave as lines of a key, a blank and a value,
 * written by Put; a refusal is a message line plus an exit status from facts.h. ParseFacts turns
 * the lines back into a FolderFacts, so a key changed on one side must be changed on the other.
 */
#include "nightly/facts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <span>
#include <utility>
#include <variant>

#include "info/data_set.h"
#include "info/names.h"
#include "platform/code_page.h"
#include "records/day_number.h"
#include "records/user_record.h"
#include "rules/command_options.h"
#include "rules/purge_rule.h"
#include "rules/working_files.h"

namespace qalmaint::nightly {
namespace {

// Gives 2026-12-24 for year 2026, month 12, day 24: ten characters and the closing zero, well
// within the buffer. snprintf cuts a longer text instead of writing past it.
std::string DateText(const CalendarDate& date) {
  char text[24];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month,
                date.day);
  return text;
}

// One line of the reader's output: a word, a blank, its value.
void Put(Env& env, std::string_view key, const std::string& value) {
  // The value must hold no newline, because ParseFacts ends a line there and would read the rest
  // as a line with a key of its own.
  env.WriteUnconverted(std::string(key) + " " + value + "\n");
}
void Put(Env& env, std::string_view key, std::uint64_t value) {
  Put(env, key, std::to_string(value));
}

// The message goes out as a fact, so ParseFacts collects it in `messages`; the status is handed
// back only so that callers can refuse in one return statement.
int Refuse(Env& env, int status, const std::string& message) {
  Put(env, "message", message);
  return status;
}

}  // namespace

// Enters `folder` as the job's own programs do, works as its owner and
// takes the shared lock; the status to end with where it cannot, or where a
// replacement waits to be renamed.
std::optional<int> EnterLocked(Env& env, const std::string& folder) {
  // The order matters: the folder is entered first, because the two calls after it name no folder
  // and work on the one entered.
  if (const Status entered = env.ChangeFolder(folder.c_str()); !entered.ok()) {
    return Refuse(env, kFactsUnreadable,
                  "cannot enter " + folder + ": " + entered.reason());
  }
  if (const Status owner = env.BecomeFolderOwner(); !owner.ok()) {
    return Refuse(
        env, kFactsUnreadable,
        "cannot work as the owner of " + folder + ": " + owner.reason());
  }
  const Status lock = env.LockFolder(FileSystem::LockKind::kShared);
  // Busy is tested before the general failure below, which would otherwise report it as unreadable
  // instead of with its own status. A lock that is unsupported is no refusal: the reading goes on
  // without one.
  if (lock.IsBusy()) {
    return Refuse(env, kFactsBusy, "the folder is locked by another QALMaint");
  }
  if (!lock.ok() && !lock.IsUnsupported()) {
    return Refuse(env, kFactsUnreadable,
                  "cannot lock the data folder: " + lock.reason());
  }
  // Looked for after the lock is tried, so a folder that is both locked and has a replacement
  // waiting is reported as busy. The message carries the renames that finish the job, ready for
  // the sysop.
  if (const std::optional<WaitingReplacement> waiting =
          FindWaitingReplacement(env)) {
    Put(env, "message",
        std::string(waiting->first.working_name) + " waits to be renamed to " +
            waiting->first.name + "; to finish the replacement: " +
            FinishingRenames(env, *waiting) + " then run qalmaint again.");
    return kFactsReplacementWaits;
  }
  return std::nullopt;
}

int ReadFolder(Env& env, const std::string& folder,
               const std::vector<std::string>& purge_options) {
  if (const std::optional<int> refused = EnterLocked(env, folder)) {
    return *refused;
  }
  // Up to the first figure below, each early return writes a message line and nothing else, so the
  // output holds either a reason or the figures, not a mixture.
  Result<info::DataSet> set = info::OpenDataSet(env, true);
  if (!set) return Refuse(env, kFactsUnreadable, set.status().reason());
  const Result<info::CheckFigures> counted = info::CountCheckFigures(*set);
  if (!counted) return Refuse(env, kFactsUnreadable, counted.status().reason());
  const info::CheckFigures& figures = *counted;

  const CalendarDate today = Today(env);
  std::optional<PurgeOptions> purge;
  // Without options, or with options that ReadPurgeOptions does not turn into PurgeOptions,
  // `purge` stays empty. The users are still read for the newest entry, but none is selected.
  if (!purge_options.empty()) {
    const std::vector<std::string_view> args(purge_options.begin(),
                                             purge_options.end());
    const auto read = ReadPurgeOptions(args);
    if (const auto* options = std::get_if<PurgeOptions>(&read))
      purge = *options;
  }
  std::optional<CalendarDate> newest;
  // Does two jobs in one pass: it notes the newest last entry as a side effect, and its result
  // selects the users PURGE would blank. Blank records leave first, so their dates don't count as
  // an entry.
  const auto look = [&](const UserRecord& record) {
    if (record.IsBlank()) return false;
    const CalendarDate entered = record.LastEntered();
    if (!newest || DayNumberOf(entered) > DayNumberOf(*newest)) {
      newest = entered;
    }
    return purge && PurgeSelects(record, purge->minimum_security,
                                 purge->idle_days, today);
  };
  const Result<std::vector<info::UserRow>> purged =
      info::ReadUsers(*set, today, look);
  if (!purged) return Refuse(env, kFactsUnreadable, purged.status().reason());

  Put(env, "users", figures.user_records);
  // With 500 user records of which 20 are blank, this writes `live 480`.
  Put(env, "live", figures.user_records - figures.blank_users);
  Put(env, "blank", figures.blank_users);
  Put(env, "responses", figures.response_records);
  Put(env, "unused", figures.unused_responses);
  Put(env, "biopack_runs", figures.biopack_runs);
  Put(env, "today", DateText(today));
  // With no user that is not blank there is no date, and both lines are left out; ParseFacts then
  // leaves `newest` empty and the days at 0.
  if (newest) {
    Put(env, "newest", DateText(*newest));
    // Signed on purpose: a newest entry of 2026-12-20 read on 2026-12-24 gives 4, and one dated
    // after today gives a negative number. It is made text here because the numeric Put takes an
    // unsigned value and would wrap it.
    Put(env, "days_since_newest",
        std::to_string(std::int64_t{DayNumberOf(today)} -
                       DayNumberOf(*newest)));
  }
  const info::NameText names(ChatCodePage(), LocaleIsUtf8());
  for (const info::UserRow& row : *purged) {
    char number[24];
    // Record 42 becomes three blanks and 42. The padding survives the trip, since ParseFacts cuts
    // the line at its first blank only.
    std::snprintf(number, sizeof number, "%5llu",
                  static_cast<unsigned long long>(row.record));
    Put(env, "purged",
        std::string(number) + " - Deleting " +
            names.ForTerminal(row.real_name) + " (" +
            names.ForTerminal(row.handle) + ")...");
  }
  const std::vector<std::string> problems = info::Problems(figures);
  for (const std::string& problem : problems) Put(env, "problem", problem);
  // A problem changes the status, not the output: the figures above have been written either way.
  return problems.empty() ? kFactsRead : kFactsProblem;
}

int CopyFolder(Env& env, const std::string& folder) {
  if (const std::optional<int> refused = EnterLocked(env, folder)) {
    return *refused;
  }
  // Every file is opened and measured before any byte is written out, so
  // that a refusal is the whole of the output. A read that fails later
  // leaves the output short, the reason on standard error, and the job
  // keeps nothing.
  struct Opened {
    // The size measured here is a promise: the `file` line announces it, and exactly that many
    // bytes must follow for the job to find the next line.
    const char* name;
    std::unique_ptr<File> file;
    std::uint64_t size;
  };
  std::vector<Opened> files;
  for (const DataFile& data : DataFiles()) {
    const FileSystem::EntryKind kind = env.KindOfEntry(data.name);
    if (kind == FileSystem::EntryKind::kMissing) continue;
    if (kind != FileSystem::EntryKind::kRegularFile) {
      return Refuse(env, kFactsUnreadable,
                    std::string(data.name) +
                        " is not a regular file (a symbolic link, say), and "
                        "is not kept");
    }
    // A link under the name is refused whoever owns it, as the commands
    // that replace the file refuse it, and so is anything but a regular
    // file.
    Result<std::unique_ptr<File>> file =
        env.Open(data.name, OpenMode::kReadToReplace);
    if (!file) {
      return Refuse(env, kFactsUnreadable,
                    std::string(data.name) + ": " + file.status().reason());
    }
    const Result<std::uint64_t> size = (*file)->Size();
    if (!size) {
      return Refuse(env, kFactsUnreadable,
                    std::string(data.name) + ": " + size.status().reason());
    }
    files.push_back({data.name, std::move(*file), *size});
  }
  std::vector<std::uint8_t> buffer(1 << 16);
  for (Opened& opened : files) {
    // An empty file still gets its line, with size 0, and the loop below writes nothing for it.
    Put(env, "file",
        std::string(opened.name) + " " + std::to_string(opened.size));
    for (std::uint64_t at = 0; at < opened.size;) {
      // A file of 150000 bytes is asked for in pieces of 65536, 65536 and 18928. Bytes added after
      // the measuring are not read, so the announced size holds.
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(buffer.size(), opened.size - at));
      const Result<std::size_t> read =
          opened.file->ReadAt(at, std::span(buffer.data(), want));
      if (!read || *read == 0) {
        // Not Refuse here: a message line would land among the file's bytes and be taken for part
        // of them.
        env.Diagnose(std::string("qalmaint-nightly: ") + opened.name + ": " +
                     (read ? std::string("it became shorter while it was read")
                           : read.status().reason()));
        return kFactsUnreadable;
      }
      env.WriteUnconverted(std::string_view(
          reinterpret_cast<const char*>(buffer.data()), *read));
      // Out as it is read: the files are not held whole.
      env.Flush();
      // Moves on by what was read, not by what was wanted, so a short read is continued from where
      // it stopped.
      at += *read;
    }
  }
  return kFactsRead;
}

FolderFacts ParseFacts(std::string_view text) {
  FolderFacts facts;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack its newline; the whole rest is then taken and the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t blank = line.find(' ');
    const std::string_view key = line.substr(0, blank);
    const std::string value(
        blank == std::string_view::npos ? "" : line.substr(blank + 1));
    // from_chars leaves the field as it was when the value does not start with a number, so such a
    // field keeps its 0. The field's own type decides what is accepted: only `days_since_newest`,
    // being signed, takes a minus sign.
    const auto number = [&](auto& field) {
      std::from_chars(value.data(), value.data() + value.size(), field);
    };
    // Unknown keys are passed over. A repeated key overwrites a single field, while `purged`,
    // `problem` and `message` add to their lists in the order written.
    if (key == "users") number(facts.user_records);
    if (key == "live") number(facts.live_users);
    if (key == "blank") number(facts.blank_users);
    if (key == "responses") number(facts.response_records);
    if (key == "unused") number(facts.unused_responses);
    if (key == "biopack_runs") number(facts.biopack_runs);
    if (key == "today") facts.today = value;
    if (key == "newest") facts.newest = value;
    if (key == "days_since_newest") number(facts.days_since_newest);
    if (key == "purged") facts.purged.push_back(value);
    if (key == "problem") facts.problems.push_back(value);
    if (key == "message") facts.messages.push_back(value);
  }
  return facts;
}

}  // namespace qalmaint::nightly
