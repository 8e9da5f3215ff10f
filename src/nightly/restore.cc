#include "nightly/restore.h"

#include <memory>
#include <utility>
#include <vector>

#include "commands/replacement.h"
#include "rules/working_files.h"

namespace qalmaint::nightly {
namespace {

const KeptFile* Find(std::span<const KeptFile> files, std::string_view name) {
  for (const KeptFile& file : files) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

// Whether an open data file holds the bytes of each of two kept copies,
// read through once in pieces.
struct Likeness {
  bool as_night = true;
  bool as_current = true;
};
Result<Likeness> Compare(File& file, std::string_view night,
                         std::string_view current) {
  Likeness like;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (std::uint64_t at = 0;;) {
    const Result<std::size_t> read = file.ReadAt(at, buffer);
    if (!read) return read.status();
    const std::string_view piece(reinterpret_cast<const char*>(buffer.data()),
                                 *read);
    const auto same = [&](std::string_view kept) {
      return at <= kept.size() && kept.substr(at, piece.size()) == piece &&
             (*read != 0 || at == kept.size());
    };
    like.as_night = like.as_night && same(night);
    like.as_current = like.as_current && same(current);
    if (*read == 0 || (!like.as_night && !like.as_current)) return like;
    at += *read;
  }
}

std::span<const std::uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `folder` and `name` joined with the separator the folder's path uses.
std::string InFolder(const std::string& folder, std::string_view name) {
  const char separator = folder.find('\\') != std::string::npos &&
                                 folder.find('/') == std::string::npos
                             ? '\\'
                             : '/';
  std::string path = folder;
  if (!path.empty() && path.back() != separator) path += separator;
  return path + std::string(name);
}

}  // namespace

bool ReadKeptNight(JobSystem& system, const std::string& path,
                   std::vector<KeptFile>& files, std::string& error) {
  for (const DataFile& data : DataFiles()) {
    const std::string file = InFolder(path, data.name);
    Result<std::string> bytes = system.ReadTextFile(file);
    if (!bytes) {
      error = "cannot read " + file + ": " + bytes.status().reason();
      return false;
    }
    files.push_back({data.name, std::move(*bytes)});
  }
  return true;
}

Outcome PutBackFiles(Console& console, FileSystem& files,
                     std::span<const KeptFile> night,
                     std::span<const KeptFile> current) {
  std::vector<const char*> names;
  for (const DataFile& data : DataFiles()) names.push_back(data.name);
  if (const Outcome begun = BeginChangingFiles(console, files, names);
      begun != Outcome::kCompleted) {
    return begun;
  }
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
    const Result<Likeness> like = Compare(**original, kept->bytes, was->bytes);
    if (!like) {
      return AbortCannot(console, "read", data.name, like.status());
    }
    all_as_current = all_as_current && like->as_current;
    if (!like->as_night) {
      puts.push_back({&data, kept, std::move(*original)});
    }
  }
  // A restore stopped after its replacement was recorded is finished by
  // the next command; the one after that finds the night's files in place.
  if (puts.empty()) {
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
    Status written = file.file().WriteAt(0, BytesOf(put.kept->bytes));
    if (written.ok()) written = file.Finish(*put.original);
    if (!written.ok()) {
      return AbortCannot(console, "write", file.name(), written);
    }
    // Only read: a failed close loses nothing, and Windows deletes no open
    // file.
    put.original->Close().IgnoreFailure();
    replacements.push_back({put.data->name, &file, true});
  }
  return ReplaceOldFiles(console, files, "Deleting the data files...\n",
                         replacements);
}

int RestoreFolder(Env& env, JobSystem& system, const std::string& folder,
                  const std::string& night, const std::string& current) {
  // Read while the process is still the job's own user, before it enters
  // the folder and becomes its owner for good.
  std::vector<KeptFile> night_files;
  std::vector<KeptFile> current_files;
  std::string error;
  if (!ReadKeptNight(system, night, night_files, error) ||
      !ReadKeptNight(system, current, current_files, error)) {
    env.Diagnose("qalmaint-nightly: " + error);
    return ExitStatus(Outcome::kFailed);
  }
  if (const Status entered = env.ChangeFolder(folder.c_str()); !entered.ok()) {
    env.Diagnose("qalmaint-nightly: cannot enter " + folder + ": " +
                 entered.reason());
    return ExitStatus(Outcome::kFailed);
  }
  return ExitStatus(PutBackFiles(env, env, night_files, current_files));
}

}  // namespace qalmaint::nightly
