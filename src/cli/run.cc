#include "cli/run.h"

#include <string>

#include "cli/command_table.h"
#include "cli/usage.h"
#include "commands/command_steps.h"

namespace qalmaint {

constexpr int kUsageExitStatus = 2;

void StartUp(Console& console) {
  console.ClearScreen();
  console.Write("QALMaint v3.00b - User maintenance utility for QAL v3.00b\n");
  console.Write(EditionCredit());
  console.Write("\n");
  console.Write("\n");
}

int Run(Env& env, const Invocation& invocation) {
  if (invocation.operation == Operation::kShowVersion) {
    env.Write(VersionLine() + "\n");
    return 0;
  }
  if (invocation.operation == Operation::kFinishReplacement) {
    // What every command that changes files does first, and no more.
    return ExitStatus(BeginChangingFiles(env, env, {}));
  }
  if (invocation.operation == Operation::kShowUsage) {
    ShowUsage(env, invocation.screen);
    if (invocation.complaint.empty()) return 0;
    // After the screen, so that on a terminal it is the last line the sysop
    // sees, also below the PACK help that waited for a key.
    env.Diagnose("qalmaint: " + invocation.complaint);
    return kUsageExitStatus;
  }
  for (const Command& command : Commands()) {
    if (command.operation == invocation.operation) {
      return ExitStatus(command.run(env, invocation));
    }
  }
  return kUsageExitStatus;
}

}  // namespace qalmaint
