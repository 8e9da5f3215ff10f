// The nightly job's configuration: one section per data folder, headed by
// its absolute path in brackets, with `key = value` lines below it.
#ifndef QALMAINT_NIGHTLY_CONFIG_H_
#define QALMAINT_NIGHTLY_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/process.h"

namespace qalmaint::nightly {

// How many users one PURGE may take before the night is refused.
struct PurgeLimit {
  bool off = false;
  bool percent = true;
  std::uint64_t value = 10;  // users, or percent of the users not blank

  // The most PURGE may take of `live_users`; nothing when off.
  std::optional<std::uint64_t> Of(std::uint64_t live_users) const;
  std::string Shown() const;  // "10%", "500", "off"
};

struct FolderConfig {
  std::string folder;
  std::vector<std::string> purge;  // PURGE's options; none: no PURGE
  bool pack = true;
  std::vector<std::string> pack_options;  // given: PACK runs every night
  bool biopack = true;
  std::string before;
  std::string after;
  int busy_wait = 600;                  // seconds
  int hook_timeout = 300;               // seconds
  std::optional<int> clock_slack = 60;  // days; nothing: off
  PurgeLimit max_purge;
  int keep = 7;         // nights kept; 0: none
  std::string history;  // where they are kept; empty: the system's place
};

// The folders of the configuration at `path`, in order, or the line for
// standard error that says where and why it is refused.
std::variant<std::vector<FolderConfig>, std::string> ReadConfig(
    JobSystem& system, const std::string& path);

// The options as one line, as the log shows them ("/S20 /D90").
std::string Joined(const std::vector<std::string>& words);

}  // namespace qalmaint::nightly

#endif  // QALMAINT_NIGHTLY_CONFIG_H_
