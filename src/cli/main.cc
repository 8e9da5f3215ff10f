/*
 * Takes one run from start to exit status: it enters the data folder if one is named, turns the
 * command line into a single invocation and carries that out.
 */
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/invocation.h"
#include "cli/run.h"
#include "platform/env.h"
#include "rules/working_files.h"

int main(int argc, char** argv) {
  const std::unique_ptr<qalmaint::Env> env =
      qalmaint::MakeSystemEnv("qalmaint", qalmaint::WorkingFilePartner);
  if (const std::optional<std::string> folder = qalmaint::NamedDataFolder()) {
    // A folder that cannot be entered ends the run with 1 before the command line is parsed or the
    // banner shown.
    if (const qalmaint::Status entered = env->ChangeFolder(folder->c_str());
        !entered.ok()) {
      env->Diagnose("qalmaint: cannot enter " + *folder + ": " +
                    entered.reason());
      return 1;
    }
  }
  const std::vector<std::string> arguments = env->CommandLine(argc, argv);
  // These views borrow the strings in `arguments`, which must stay unchanged while they are
  // parsed.
  const std::vector<std::string_view> args(arguments.begin(), arguments.end());
  const qalmaint::Invocation invocation = qalmaint::ParseCommandLine(args);
  // The version line and the finishing run are for scripts: no cleared
  // screen, no banner.
  if (invocation.operation != qalmaint::Operation::kShowVersion &&
      invocation.operation != qalmaint::Operation::kFinishReplacement) {
    qalmaint::StartUp(*env);
  }
  const int status = qalmaint::Run(*env, invocation);
  env->Flush();
  return status;
}
