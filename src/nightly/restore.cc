/*
 * Replaces a folder's data files with the copies of a kept night, provided they have not changed
 * since a second set of copies was taken. RestoreFolder opens both sets through the JobSystem,
 * enters the folder and hands the open files to PutBackFiles. That compares each data file with
 * both copies in one pass, writes the night's bytes to working files and passes these together to
 * ReplaceOldFiles. The order matters: the folder is taken before anything is compared, and no
 * working file is created until all data files have been compared.
 */
#include "nightly/restore.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "commands/replacement.h"
#include "rules/working_files.h"

namespace qalmaint::nightly {
namespace {

// Gives a pointer into the caller's `files`, so it lasts only as long as they do; null where no
// entry has the name.
const KeptFile* Find(std::span<const KeptFile> files, std::string_view name) {
  for (const KeptFile& file : files) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

// 65536 bytes. Compare gives both its buffers this size, so a piece read from the data file always
// fits the buffer Holds reads into.
constexpr std::size_t kPiece = 1 << 16;

// Whether `kept` holds `piece` at `at`.
Result<bool> Holds(HeldFile& kept, std::uint64_t at,
                   std::span<const std::uint8_t> piece,
                   std::vector<std::uint8_t>& buffer) {
  // The first test keeps the unsigned subtraction from wrapping. With a kept size of 100, a piece
  // of 20 at 90 is more than the 10 bytes left, so the files differ and nothing is read.
  if (at > kept.Size() || piece.size() > kept.Size() - at) return false;
  const Result<std::size_t> read =
      kept.ReadAt(at, std::span(buffer).first(piece.size()));
  if (!read) return read.status();
  // A read shorter than the piece counts as a difference, not as a failure.
  return *read == piece.size() &&
         std::equal(piece.begin(), piece.end(), buffer.begin());
}

// Whether an open data file holds the bytes of each of two kept copies,
// read through once in pieces. A failure to read a kept copy is told apart
// by `kept_failed`.
struct Likeness {
  // Both start true and can only turn false; both stay true where the two kept copies are the
  // same.
  bool as_night = true;
  bool as_current = true;
};
Result<Likeness> Compare(File& file, HeldFile& night, HeldFile& current,
                         bool& kept_failed) {
  Likeness like;
  std::vector<std::uint8_t> buffer(kPiece);
  std::vector<std::uint8_t> kept_buffer(kPiece);
  for (std::uint64_t at = 0;;) {
    const Result<std::size_t> read = file.ReadAt(at, buffer);
    if (!read) return read.status();
    // The bytes matched so far, but a kept copy may go on. A data file of 70000 bytes ends with
    // `at` at 70000, so a kept copy of 80000 that begins with the same bytes is still not alike.
    if (*read == 0) {
      like.as_night = like.as_night && at == night.Size();
      like.as_current = like.as_current && at == current.Size();
      return like;
    }
    const std::span<const std::uint8_t> piece(buffer.data(), *read);
    // The pairs hold pointers so that the loop changes `like` itself. A copy already found
    // different is not read again.
    for (auto [alike, kept] : {std::pair(&like.as_night, &night),
                               std::pair(&like.as_current, &current)}) {
      if (!*alike) continue;
      const Result<bool> holds = Holds(*kept, at, piece, kept_buffer);
      if (!holds) {
        kept_failed = true;
        return holds.status();
      }
      *alike = *holds;
    }
    if (!like.as_night && !like.as_current) return like;
    at += *read;
  }
}

// Writes the whole of `kept` into `file`, in pieces.
Status CopyKept(HeldFile& kept, File& file, bool& kept_failed) {
  std::vector<std::uint8_t> buffer(kPiece);
  for (std::uint64_t at = 0; at < kept.Size();) {
    const Result<std::size_t> read = kept.ReadAt(at, buffer);
    // Reading nothing before the kept size is reached must end the copy, since `at` would no
    // longer advance and the loop would not finish.
    if (!read || *read == 0) {
      kept_failed = true;
      return read ? Status::Failure("it became shorter") : read.status();
    }
    // `kept_failed` stays false here, which lets the caller name the working file instead of the
    // kept copy.
    if (const Status written = file.WriteAt(at, std::span(buffer).first(*read));
        !written.ok()) {
      return written;
    }
    at += *read;
  }
  return Status::Ok();
}

// `folder` and `name` joined with the separator the folder's path uses.
std::string InFolder(const std::string& folder, std::string_view name) {
  // A backslash only where the path has backslashes and no slash: C:\kept gives C:\kept\USERS.QAL,
  // while a path with neither gets a slash.
  const char separator = folder.find('\\') != std::string::npos &&
                                 folder.find('/') == std::string::npos
                             ? '\\'
                             : '/';
  std::string path = folder;
  if (!path.empty() && path.back() != separator) path += separator;
  return path + std::string(name);
}

}  // namespace

Result<std::vector<KeptFile>> ReadKeptNight(JobSystem& system,
                                            const std::string& path) {
  std::vector<KeptFile> files;
  for (const DataFile& data : DataFiles()) {
    const std::string file = InFolder(path, data.name);
    // One file that cannot be opened fails the whole night; those opened before it are released
    // with `files`.
    Result<std::unique_ptr<HeldFile>> opened = system.OpenToRead(file);
    if (!opened) {
      return Status::Failure("cannot read " + file + ": " +
                             opened.status().reason());
    }
    files.push_back({data.name, std::move(*opened)});
  }
  return files;
}

Outcome PutBackFiles(Console& console, FileSystem& files,
                     std::span<const KeptFile> night,
                     std::span<const KeptFile> current) {
  std::vector<const char*> names;
  for (const DataFile& data : DataFiles()) names.push_back(data.name);
  // Must come before the comparison: finishing a recorded replacement can change the data files,
  // and the lock has to be held while they are judged.
  if (const Outcome begun = BeginChangingFiles(console, files, names);
      begun != Outcome::kCompleted) {
    return begun;
  }
  // `data` and `kept` are borrowed; only `original` is owned, kept open from the comparison until
  // its working file is finished.
  struct Put {
    const DataFile* data;
    const KeptFile* kept;
    std::unique_ptr<File> original;
  };
  std::vector<Put> puts;
  bool all_as_current = true;
  for (const DataFile& data : DataFiles()) {
    const KeptFile* kept = Find(night, data.name);
    const KeptFile* was = Find(current, data.name);
    if (!kept || !was) {
      return Abort(console, std::string(data.name) + " was not kept");
    }
    Result<std::unique_ptr<File>> original =
        files.Open(data.name, OpenMode::kReadToReplace);
    if (!original)
      return AbortOpen(console, files, data.name, original.status());
    bool kept_failed = false;
    const Result<Likeness> like =
        Compare(**original, *kept->file, *was->file, kept_failed);
    if (!like) {
      return AbortCannot(console, "read",
                         kept_failed ? "the kept " + std::string(data.name)
                                     : std::string(data.name),
                         like.status());
    }
    // Gathered over all the files, also those that need no change. If one file is only as the
    // night and another only as `current`, the second is in `puts` but this is false, so the
    // restore is refused.
    all_as_current = all_as_current && like->as_current;
    if (!like->as_night) {
      puts.push_back({&data, kept, std::move(*original)});
    }
  }
  // A restore stopped after its replacement was recorded is finished by
  // the next command; the one after that finds the night's files in place.
  if (puts.empty()) {
    // Decided before `all_as_current` is looked at, because files already put back need not match
    // `current`.
    console.Write("The data files are as they were kept already.\n");
    return Outcome::kCompleted;
  }
  // Whatever wrote the folder since the files were kept would be lost
  // without a copy.
  if (!all_as_current) {
    return Abort(console,
                 "The data files changed after they were kept; run the "
                 "restore again");
  }
  // Held by pointer so that each WorkingFile keeps its address as the vector grows; `replacements`
  // points to them until ReplaceOldFiles returns.
  std::vector<std::unique_ptr<WorkingFile>> working;
  std::vector<Replacement> replacements;
  for (Put& put : puts) {
    working.push_back(
        std::make_unique<WorkingFile>(files, put.data->working_name));
    WorkingFile& file = *working.back();
    if (const Outcome created = CreateWorkingFile(console, file);
        created != Outcome::kCompleted) {
      return created;
    }
    bool kept_failed = false;
    Status written = CopyKept(*put.kept->file, file.file(), kept_failed);
    if (kept_failed) {
      return AbortCannot(console, "read",
                         "the kept " + std::string(put.data->name), written);
    }
    // Reached with a good status only after the whole copy is written. It needs the original,
    // which is therefore closed only afterwards.
    if (written.ok()) written = file.Finish(*put.original);
    if (!written.ok()) {
      return AbortCannot(console, "write", file.name(), written);
    }
    // Only read: a failed close loses nothing, and Windows deletes no open
    // file.
    put.original->Close().IgnoreFailure();
    replacements.push_back({put.data->name, &file, true});
  }
  // Called once for all the files, so a failure while any working file is being written returns
  // with no data file replaced yet.
  return ReplaceOldFiles(console, files, "Deleting the data files...\n",
                         replacements);
}

int RestoreFolder(Env& env, JobSystem& system, const std::string& folder,
                  const std::string& night, const std::string& current) {
  // Opened while the process is still the job's own user, before it enters
  // the folder and becomes its owner for good: the open files stay
  // readable after that.
  Result<std::vector<KeptFile>> night_files = ReadKeptNight(system, night);
  // Where the night could not be read, its status is carried over and `current` is not opened, so
  // the one test below covers both.
  Result<std::vector<KeptFile>> current_files =
      night_files ? ReadKeptNight(system, current)
                  : Result<std::vector<KeptFile>>(night_files.status());
  if (!current_files) {
    env.Diagnose("qalmaint-nightly: " + current_files.status().reason());
    return ExitStatus(Outcome::kFailed);
  }
  // PutBackFiles opens the data files by bare name, so this folder must be the current one before
  // it runs.
  if (const Status entered = env.ChangeFolder(folder.c_str()); !entered.ok()) {
    env.Diagnose("qalmaint-nightly: cannot enter " + folder + ": " +
                 entered.reason());
    return ExitStatus(Outcome::kFailed);
  }
  // `env` serves as both the console and the file system. The kept files stay open in this
  // function until the replacement is over.
  return ExitStatus(PutBackFiles(env, env, *night_files, *current_files));
}

}  // namespace qalmaint::nightly
