// The kept nights' file operations that the standard library does alike on
// every system.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/process.h"

namespace qalmaint {
namespace {

Status FromError(const std::error_code& error) {
  return error ? Status::Failure(error.message()) : Status::Ok();
}

}  // namespace

Status JobSystem::LinkFile(const std::string& existing,
                           const std::string& name) {
  std::error_code error;
  std::filesystem::create_hard_link(existing, name, error);
  return FromError(error);
}

Status JobSystem::RenameEntry(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  return FromError(error);
}

bool JobSystem::FileHolds(const std::string& path, std::string_view bytes) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  std::vector<char> buffer(1 << 16);
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(file.gcount());
    if (got > bytes.size() ||
        std::string_view(buffer.data(), got) != bytes.substr(0, got)) {
      return false;
    }
    bytes.remove_prefix(got);
  }
  return file.eof() && bytes.empty();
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
  for (std::filesystem::directory_iterator entry(path, error), end;
       !error && entry != end; entry.increment(error)) {
    names.push_back(entry->path().filename().string());
  }
  if (error) return Status::Failure(error.message());
  std::sort(names.begin(), names.end());
  return names;
}

Status JobSystem::RemoveTree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return FromError(error);
}

}  // namespace qalmaint
