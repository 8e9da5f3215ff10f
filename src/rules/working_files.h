// The working-file protocol of PACK and BIOPACK, as the data files show it
// afterwards: each data file X.QAL is replaced by its working file X.NEW,
// and a replacement stopped between its deletions and its renames leaves a
// data file missing beside its complete working file. The commands refuse
// to start on such a folder and qalinfo reports it, by this one rule.
#ifndef QALMAINT_RULES_WORKING_FILES_H_
#define QALMAINT_RULES_WORKING_FILES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/name_lookup.h"

namespace qalmaint {

// One of the chat's data files, with its working file and the length of
// its records.
struct DataFile {
  const char* name;
  const char* working_name;
  std::size_t record_size;
};
// USERS.QAL, BIOIDX.QAL and BIORESP.QAL, in the order in which an
// interrupted replacement is reported.
std::span<const DataFile> DataFiles();
// The data file of that name, exactly as the program spells it, or null.
const DataFile* FindDataFile(std::string_view name);

// A replacement of data files by their working files that was stopped after
// the old files were deleted: the renames that finish it, in the order they
// are best made, and the file whose absence shows it.
struct WaitingReplacement {
  struct Rename {
    const char* working_name = nullptr;
    const char* name = nullptr;
  };
  Rename first;
  std::vector<Rename> renames;
};

// The rule by which the platform's name resolver pairs the names: a working
// file X.NEW takes the letter case of its data file X.QAL wherever that has
// been found, and a data file that is not in the folder that of its working
// file (where only the working file is left, the rename that puts it in
// place gives the data file the working file's case).
NamePartner WorkingFilePartner(std::string_view name);

// The replacement that waits to be renamed in the current folder, if one
// does. BeginChangingFiles refuses to go on when it finds one; qalinfo reports
// it.
std::optional<WaitingReplacement> FindWaitingReplacement(FileSystem& files);

// A working file beside its data file, with no replacement recorded: what a
// run left that stopped before its replacement began. The next PACK or
// BIOPACK overwrites it.
struct LeftoverWorkingFile {
  std::string name;  // as on the disk
  std::uint64_t size = 0;
  // A whole number of records, as a copy the run finished has; one that
  // ends in a partial record was stopped while it was written.
  bool whole_records = false;
};
// The leftover working files of the current folder, in the order of
// DataFiles(); one that cannot be opened is listed with size 0.
std::vector<LeftoverWorkingFile> LeftoverWorkingFiles(FileSystem& files);

// What a sysop types to finish a replacement by hand, in the names the
// files have on the disk: each rename in turn, then the removal of
// `then_remove` (none if empty), as one line that the system's shell runs.
// POSIX: "mv USERS.NEW USERS.QAL; rm QALMAINT.JNL;". Windows: one line that
// cmd.exe and PowerShell alike run, where each step waits for the one
// before it to succeed: cmd /c "move /Y USERS.NEW USERS.QAL && del
// QALMAINT.JNL" (PowerShell's move is Move-Item, which knows no /Y, and its
// statements are not separated by &).
struct RenameByHand {
  std::string from;
  std::string to;
};
std::string CommandsByHand(std::span<const RenameByHand> renames,
                           const std::string& then_remove = {});

// "mv USERS.NEW USERS.QAL; mv BIOIDX.NEW BIOIDX.QAL;": the commands that
// finish `waiting` (CommandsByHand).
std::string FinishingRenames(FileSystem& files,
                             const WaitingReplacement& waiting);

}  // namespace qalmaint

#endif  // QALMAINT_RULES_WORKING_FILES_H_
