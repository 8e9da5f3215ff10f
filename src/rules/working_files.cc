#include "rules/working_files.h"

#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/bio_records.h"
#include "records/user_record.h"

namespace qalmaint {
namespace {

constexpr DataFile kDataFiles[] = {
    {kUserFileName, kUserWorkingFileName, UserRecord::kSize},
    {kBioIndexFileName, kBioIndexWorkingFileName, BioIndexRecord::kSize},
    {kBioResponseFileName, kBioResponseWorkingFileName,
     BioResponseRecord::kSize},
};

// A data file X.QAL is replaced through its working file X.NEW.
constexpr std::string_view kDataExtension = ".QAL";
constexpr std::string_view kWorkingExtension = ".NEW";

// How the system's shell spells a rename and a removal, and strings
// commands together into one line.
struct ShellWords {
  const char* rename;
  const char* remove;
  const char* begin;
  const char* between;
  const char* end;
};
#ifdef _WIN32
// cmd.exe and PowerShell both run cmd.exe's line handed to "cmd /c"; in
// it, && runs a command only if the one before it succeeded.
constexpr ShellWords kShell = {"move /Y ", "del ", "cmd /c \"", " && ", "\""};
#else
constexpr ShellWords kShell = {"mv ", "rm ", "", "; ", ";"};
#endif

}  // namespace

std::span<const DataFile> DataFiles() { return kDataFiles; }

const DataFile* FindDataFile(std::string_view name) {
  for (const DataFile& f : kDataFiles) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

NamePartner WorkingFilePartner(std::string_view name) {
  const bool working = name.ends_with(kWorkingExtension);
  if (!working && !name.ends_with(kDataExtension)) return {};
  std::string partner(name.substr(0, name.size() - kDataExtension.size()));
  partner += working ? kDataExtension : kWorkingExtension;
  return {std::move(partner), working};
}

// A replacement deletes all its old files before it renames the first
// working file, and every working file is complete and synced before the
// first deletion. So a data file that is gone beside its working file means
// a replacement that was stopped in between, and that working file holds
// the only copy of the data. BIOIDX.NEW belongs to the same replacement as
// a waiting USERS.NEW (PACK) or BIORESP.NEW (BIOPACK), even while the old
// BIOIDX.QAL is still there; any other .NEW file beside its data file is
// left over from a run that replaced nothing, and must not be renamed.
std::optional<WaitingReplacement> FindWaitingReplacement(FileSystem& files) {
  bool waits[std::size(kDataFiles)] = {};
  WaitingReplacement waiting;
  for (std::size_t i = 0; i < std::size(kDataFiles); ++i) {
    const DataFile& f = kDataFiles[i];
    waits[i] = files.KindOfEntry(f.name) == FileSystem::EntryKind::kMissing &&
               files.KindOfEntry(f.working_name) ==
                   FileSystem::EntryKind::kRegularFile;
    if (waits[i] && waiting.first.name == nullptr) {
      waiting.first = {f.working_name, f.name};
    }
  }
  if (waiting.first.name == nullptr) return std::nullopt;
  if ((waits[0] || waits[2]) && files.KindOfEntry(kBioIndexWorkingFileName) ==
                                    FileSystem::EntryKind::kRegularFile) {
    waits[1] = true;
  }
  for (std::size_t i = 0; i < std::size(kDataFiles); ++i) {
    if (waits[i]) {
      waiting.renames.push_back(
          {kDataFiles[i].working_name, kDataFiles[i].name});
    }
  }
  return waiting;
}

std::vector<LeftoverWorkingFile> LeftoverWorkingFiles(FileSystem& files) {
  std::vector<LeftoverWorkingFile> leftovers;
  for (const DataFile& f : kDataFiles) {
    if (files.KindOfEntry(f.working_name) !=
            FileSystem::EntryKind::kRegularFile ||
        files.KindOfEntry(f.name) == FileSystem::EntryKind::kMissing) {
      continue;
    }
    LeftoverWorkingFile leftover{files.NameOnDisk(f.working_name)};
    if (Result<std::unique_ptr<File>> opened =
            files.Open(f.working_name, OpenMode::kRead)) {
      if (const Result<std::uint64_t> size = (*opened)->Size()) {
        leftover.size = *size;
        leftover.whole_records = *size % f.record_size == 0;
      }
    }
    leftovers.push_back(std::move(leftover));
  }
  return leftovers;
}

std::string CommandsByHand(std::span<const RenameByHand> renames,
                           const std::string& then_remove) {
  std::vector<std::string> commands;
  for (const RenameByHand& rename : renames) {
    commands.push_back(kShell.rename + rename.from + ' ' + rename.to);
  }
  if (!then_remove.empty()) commands.push_back(kShell.remove + then_remove);
  if (commands.empty()) return {};
  std::string line = kShell.begin;
  for (const std::string& command : commands) {
    if (&command != &commands.front()) line += kShell.between;
    line += command;
  }
  return line + kShell.end;
}

std::string FinishingRenames(FileSystem& files,
                             const WaitingReplacement& waiting) {
  // In the names the files have on the disk (users.new, users.qal), which
  // is what the sysop types.
  std::vector<RenameByHand> renames;
  for (const WaitingReplacement::Rename& rename : waiting.renames) {
    // The working file first: a data file that is gone takes its case.
    std::string working = files.NameOnDisk(rename.working_name);
    renames.push_back({std::move(working), files.NameOnDisk(rename.name)});
  }
  return CommandsByHand(renames);
}

}  // namespace qalmaint
