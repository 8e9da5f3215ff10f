#include "cli/run.h"

#include "cli/command_table.h"
#include "cli/usage.h"
#include "commands/common.h"

namespace qalmaint {

constexpr int kUsageExitStatus = 2;

void StartUp(Env& env) {
  env.ClearScreen();
  env.Write("QALMaint v3.00b - User maintenance utility for QAL v3.00b\n");
  env.Write(EditionCredit());
  env.Write("\n");
  env.Write("\n");
}

int Run(Env& env, const Invocation& invocation) {
  if (invocation.operation == Operation::kShowUsage) {
    ShowUsage(env, invocation.screen);
    return invocation.screen == 0 ? kUsageExitStatus : 0;
  }
  for (const Command& command : Commands()) {
    if (command.operation == invocation.operation) {
      return ExitStatus(command.run(env, invocation));
    }
  }
  return kUsageExitStatus;
}

}  // namespace qalmaint
