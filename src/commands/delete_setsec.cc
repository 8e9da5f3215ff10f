#include "commands/delete_setsec.h"

#include <optional>
#include <string>

#include "commands/progress.h"
#include "records/record_io.h"
#include "records/user_record.h"
#include "rules/command_options.h"
#include "rules/user_match.h"

namespace qalmaint {
namespace {

// DELETE blanks the confirmed user's record; SETSEC, which alone has a
// level, gives it that security level instead.
Outcome LookUpAndChange(Console& console, FileSystem& files,
                        const std::string& typed_name,
                        std::optional<std::uint16_t> new_level) {
  if (!new_level) {
    Print(console, "DELETE - Deleting \"%s\"...\n\n", typed_name.c_str());
  } else {
    Print(console, "SETSEC - Setting security of \"%s\" to %u...\n\n",
          typed_name.c_str(), *new_level);
  }
  constexpr const char* kChanged[] = {kUserFileName};
  if (const Outcome begun = BeginChangingFiles(console, files, kChanged);
      begun != Outcome::kCompleted) {
    return begun;
  }
  const std::string name = UpperCaseAscii(typed_name);
  Result<CountedUserFile> users =
      OpenUserFile(console, files, OpenMode::kUpdate);
  if (!users) return Outcome::kFailed;
  File& file = *users->file;

  const std::string scanning =
      std::string("Scanning ") + kUserFileName + "...     ";
  console.Write(scanning);
  UserRecord record;
  bool offered = false;
  InPlaceWalk walk(file, UserRecord::kSize,
                   static_cast<std::uint64_t>(users->count));
  for (std::int16_t n = 0; n < users->count; ++n) {
    // Nothing is changed before the one confirmed record, so the walk has
    // nothing to write back that could fail here.
    std::span<const std::uint8_t> in_block;
    if (const Status step = walk.NextInPlace(in_block); !step.ok()) {
      return AbortCannot(console, "read", kUserFileName, step);
    }
    if (UserMatches(in_block.first<UserRecord::kSize>(), name)) {
      offered = true;
      std::copy(in_block.begin(), in_block.end(), record.bytes.begin());
      Print(console, "\b\b\b\b\b%5i", n);
      console.Write("\nDo you mean ");
      console.WriteStoredText(record.RealName());
      console.Write(" (");
      console.WriteStoredText(record.Handle());
      console.Write(")? ");
      const int key = console.ReadKey();
      if (key != Console::kNoKey &&
          UpperCaseAscii(static_cast<char>(key)) == 'Y') {
        console.Write("Yes\n");
        const std::string real_name = record.RealName();
        if (new_level) {
          record.SetSecurity(*new_level);
        } else {
          record.Blank();
        }
        walk.Change(record.bytes);
        if (const Status written = walk.WriteBack(); !written.ok()) {
          return AbortCannot(console, "write", kUserFileName, written);
        }
        if (const Outcome finished =
                FinishUpdatedFile(console, file, kUserFileName);
            finished != Outcome::kCompleted) {
          return finished;
        }
        console.Write("\"");
        console.WriteStoredText(real_name);
        if (new_level) {
          Print(console, "\" now has a security level of %u.\n", *new_level);
        } else {
          console.Write("\" has been deleted!\n");
        }
        return Outcome::kCompleted;
      }
      // The operator may have taken his time: the records after this one
      // are read from the file as it is now.
      walk.DropReadAhead();
      console.Write("No\n" + scanning);
    }
    WriteCounter(console, "\b\b\b\b\b", n);
  }
  // Nothing was written, so there is nothing to sync, nor anything a failed
  // close could lose.
  file.Close().IgnoreFailure();
  console.Write("\nScanning completed.\n");
  console.Write(new_level ? "\nSetSec completed.\n"
                          : "\nDeletion completed.\n");
  // The screen alone does not tell a misspelt name from a declined one.
  if (!offered) {
    console.Diagnose("qalmaint: no user's real name or handle holds " +
                     QuotedArgument(name));
  }
  return Outcome::kCompleted;
}

}  // namespace

Outcome DeleteUser(Console& console, FileSystem& files,
                   const std::string& name) {
  return LookUpAndChange(console, files, name, std::nullopt);
}

Outcome SetSecurity(Console& console, FileSystem& files, std::uint16_t level,
                    const std::string& name) {
  return LookUpAndChange(console, files, name, level);
}

}  // namespace qalmaint
