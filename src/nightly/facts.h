// What the job knows of a folder at a step of its night: the figures that
// decide the next step, read from the data files by a process of its own
// that works as the folder's owner, and handed to the job as lines of text.
#ifndef QALMAINT_NIGHTLY_FACTS_H_
#define QALMAINT_NIGHTLY_FACTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace qalmaint::nightly {

// The reader's exit statuses, those of qalinfo check.
inline constexpr int kFactsRead = 0;
inline constexpr int kFactsProblem = 1;
inline constexpr int kFactsBusy = 3;
inline constexpr int kFactsUnreadable = 4;
inline constexpr int kFactsReplacementWaits = 5;

// The job's own argument that runs the reader in a process of its own:
// qalmaint-nightly --read-folder FOLDER [PURGE OPTIONS...].
inline constexpr std::string_view kReadFolderArgument = "--read-folder";

struct FolderFacts {
  std::uint64_t user_records = 0;
  std::uint64_t live_users = 0;  // not blank
  std::uint64_t blank_users = 0;
  std::uint64_t response_records = 0;
  std::uint64_t unused_responses = 0;
  std::uint64_t biopack_runs = 0;
  std::string today;                  // 2026-12-24
  std::optional<std::string> newest;  // the newest last entry
  std::int64_t days_since_newest = 0;
  // The users PURGE would blank, as PURGE's screen names each one, every
  // stored byte shown as qalinfo's table shows it.
  std::vector<std::string> purged;
  std::vector<std::string> problems;
  std::vector<std::string> messages;  // why it could not read the figures
};

// The reader: enters `folder` as the job's own programs do, works as its
// owner, takes the shared lock and reads; writes the facts to standard
// output and gives its exit status.
int ReadFolder(Env& env, const std::string& folder,
               const std::vector<std::string>& purge_options);

// qalmaint-nightly --copy-folder FOLDER: the reader that hands the data
// files' bytes to the job, which keeps them for the night.
inline constexpr std::string_view kCopyFolderArgument = "--copy-folder";

// The copying reader: enters `folder` as ReadFolder does and writes each
// data file there as a line `file NAME SIZE` and its bytes (nothing for
// one that is not there), each file read and written out in pieces; gives
// ReadFolder's statuses.
int CopyFolder(Env& env, const std::string& folder);

// The facts from the reader's output.
FolderFacts ParseFacts(std::string_view text);

}  // namespace qalmaint::nightly

#endif  // QALMAINT_NIGHTLY_FACTS_H_
