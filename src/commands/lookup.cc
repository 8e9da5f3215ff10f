/*
 * Walks the user file for a piece of a real name or handle, asks at the keyboard about each match,
 * and deletes or re-levels the first one confirmed. Both public commands run the same walk and
 * differ in the change made and the texts printed. The walk ends at the confirmed record, which is
 * written back in place, then synced and closed before success is reported.
 */
#include "commands/lookup.h"

#include "files/record_io.h"
#include "files/user_record.h"

namespace qalmaint {
namespace {

// Only a to z fold: the letters of the upper half of the code page are
// compared as they are, as the chat itself compares them.
int UpperCase(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

std::string UpperCase(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(UpperCase(static_cast<unsigned char>(c)));
  }
  return text;
}

// `upper_name` must be folded already, as only the record's side is folded here. An empty name is
// found in every record, so each user would be offered in turn.
bool Matches(const UserRecord& record, const std::string& upper_name) {
  return UpperCase(record.RealName()).find(upper_name) != std::string::npos ||
         UpperCase(record.Handle()).find(upper_name) != std::string::npos;
}

enum class Change { kDelete, kSetSecurity };

Outcome LookUpAndChange(Env& env, Change change, std::uint16_t level,
                        const std::string& typed_name) {
  if (change == Change::kDelete) {
    Print(env, "DELETE - Deleting \"%s\"...\n\n", typed_name.c_str());
  } else {
    Print(env, "SETSEC - Setting security of \"%s\" to %u...\n\n",
          typed_name.c_str(), level);
  }
  const std::string name = UpperCase(typed_name);
  std::optional<UserFile> users = OpenUserFile(env, OpenMode::kUpdate);
  if (!users) return Outcome::kFailed;
  File& file = *users->file;

  env.Write("Scanning USERS.QAL...     ");
  UserRecord record;
  for (std::int16_t n = 0; n < users->count; ++n) {
    if (!ReadRecord(file, static_cast<std::uint64_t>(n), record.bytes)) {
      return Abort(env, "Can't read USERS.QAL");
    }
    if (Matches(record, name)) {
      // Five backspaces go back over the five-column number or blanks, so user 42 shows as three
      // spaces and "42" in the same place.
      Print(env, "\b\b\b\b\b%5i", n);
      Print(env, "\nDo you mean %s (%s)? ", record.RealName().c_str(),
            record.Handle().c_str());
      // Any key but y or Y declines, and the walk goes on to the next match.
      if (UpperCase(env.ReadKey()) == 'Y') {
        env.Write("Yes\n");
        // Taken before the record changes, so the closing message names the user as found.
        const std::string real_name = record.RealName();
        if (change == Change::kDelete) {
          record.Blank();
        } else {
          record.SetSecurity(level);
        }
        if (!WriteRecord(file, static_cast<std::uint64_t>(n), record.bytes)) {
          return Abort(env, "Can't write USERS.QAL");
        }
        if (!FinishUpdatedFile(env, file, kUserFileName)) {
          return Outcome::kFailed;
        }
        if (change == Change::kDelete) {
          Print(env, "\"%s\" has been deleted!\n", real_name.c_str());
        } else {
          Print(env, "\"%s\" now has a security level of %u.\n",
                real_name.c_str(), level);
        }
        return Outcome::kCompleted;
      }
      // The line starts anew with five blanks, which the backspaces of the next print go back
      // over.
      env.Write("No\nScanning USERS.QAL...     ");
    }
    Print(env, "\b\b\b\b\b%5i", n);
  }
  // Nothing was written, so there is nothing to sync.
  file.Close();
  env.Write("\nScanning completed.\n");
  env.Write(change == Change::kDelete ? "\nDeletion completed.\n"
                                      : "\nSetSec completed.\n");
  return Outcome::kCompleted;
}

}  // namespace

Outcome DeleteUser(Env& env, const std::string& name) {
  // The level 0 is a filler: the delete path does not use it.
  return LookUpAndChange(env, Change::kDelete, 0, name);
}

Outcome SetSecurity(Env& env, std::uint16_t level, const std::string& name) {
  return LookUpAndChange(env, Change::kSetSecurity, level, name);
}

}  // namespace qalmaint
