// PACK and BIOPACK (plain and ALL), the commands that replace data files
// through working files, as the fault sweeps run them in this process: what
// each replaces, every way it may stop, and the folders its sweep of
// failures runs on. The failure sweep and the crash sweeps read the same
// rows.
#ifndef QALMAINT_TESTS_REPLACING_COMMANDS_H_
#define QALMAINT_TESTS_REPLACING_COMMANDS_H_

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_steps.h"
#include "fault_env.h"
#include "test_support.h"

namespace qalmaint::test {

// A data folder before the command, and what one whole run leaves there.
struct SweptFolder {
  const char* label;
  TempDir::Files before;
  TempDir::Files after;
};

struct ReplacingCommand {
  const char* name;
  std::function<Outcome(FaultEnv&)> run;
  // The data files it replaces, each with its working file.
  std::vector<std::pair<std::string, std::string>> replaced;
  // The line a whole run ends with.
  const char* completed;
  // Every failure line it may stop with ("Can't read BIOIDX.QAL") before
  // its first deletion, when every old file is as it was, and from there on.
  std::set<std::string> failures_before;
  std::set<std::string> failures_after;
  // The folders its failure sweep runs on; each meets every failure line.
  std::function<std::vector<SweptFolder>()> folders;
};

// PACK (with RESETBIO CDSET=1000 CLEARSTATUS), BIOPACK and BIOPACK ALL.
const std::vector<ReplacingCommand>& ReplacingCommands();

}  // namespace qalmaint::test

#endif  // QALMAINT_TESTS_REPLACING_COMMANDS_H_
