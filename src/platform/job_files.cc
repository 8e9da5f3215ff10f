// The kept nights' file operations that the standard library does alike on
// every system.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace qalmaint {
namespace {

Status FromError(const std::error_code& error) {
  return error ? Status::Failure(error.message()) : Status::Ok();
}

}  // namespace

// An existing entry called `name` makes this fail; a hard link never replaces one.
Status JobSystem::LinkFile(const std::string& existing,
                           const std::string& name) {
  // Passing an error_code makes the library report a failure here instead of throwing, as in the
  // other operations below.
  std::error_code error;
  std::filesystem::create_hard_link(existing, name, error);
  return FromError(error);
}

// An existing file at `to` is replaced, unlike in LinkFile.
Status JobSystem::RenameEntry(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  return FromError(error);
}

namespace {

class StreamReader final : public PieceReader {
 public:
  // Binary mode keeps Windows from translating line ends, so the bytes arrive as stored.
  explicit StreamReader(const std::string& path)
      : file_(std::filesystem::path(path), std::ios::binary) {}
  bool is_open() const { return file_.is_open(); }
  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    file_.read(buffer, static_cast<std::streamsize>(size));
    // A short read at the end sets eofbit and failbit but not badbit, so it is no failure. A
    // 10-byte file read 4 bytes at a time gives 4, 4, 2, then 0, which marks the end.
    if (file_.bad()) return Status::Failure("cannot be read");
    return static_cast<std::size_t>(file_.gcount());
  }

 private:
  std::ifstream file_;
};

}  // namespace

Result<std::unique_ptr<PieceReader>> JobSystem::ReadInPieces(
    const std::string& path) {
  auto reader = std::make_unique<StreamReader>(path);
  // The constructor cannot return a Status, so a failed open is caught here, before a caller gets
  // the reader.
  if (!reader->is_open()) return Status::Failure("cannot be opened");
  return std::unique_ptr<PieceReader>(std::move(reader));
}

Result<std::uint64_t> JobSystem::FileSize(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return Status::Failure(error.message());
  return static_cast<std::uint64_t>(size);
}

Result<std::vector<std::string>> JobSystem::FolderEntries(
    const std::string& path) {
  std::error_code error;
  std::vector<std::string> names;
  // increment(error) is used because ++ could throw. Subfolders are listed by name but not
  // entered.
  for (std::filesystem::directory_iterator entry(path, error), end;
       !error && entry != end; entry.increment(error)) {
    names.push_back(entry->path().filename().string());
  }
  // An error midway discards the names gathered so far, so a caller never takes a partial list for
  // the whole folder.
  if (error) return Status::Failure(error.message());
  // The iterator's order is unspecified; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// A path that does not exist counts as success. After a failure, part of the tree may already be
// gone.
Status JobSystem::RemoveTree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return FromError(error);
}

}  // namespace qalmaint
