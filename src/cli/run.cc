#include "cli/run.h"

#include "cli/usage.h"
#include "commands/bio_pack.h"
#include "commands/lookup.h"
#include "commands/pack.h"
#include "commands/purge.h"

namespace qalmaint {

constexpr int kUsageExitStatus = 2;

void StartUp(Env& env) {
  env.ClearScreen();
  env.Write("QALMaint v3.00b - User maintenance utility for QAL v3.00b\n");
  env.Write(
      "POSIX edition: keeps the chat's user and biography files in order.\n");
  env.Write("\n");
}

int Run(Env& env, const Invocation& invocation) {
  switch (invocation.operation) {
    case Operation::kShowUsage:
      ShowUsage(env, invocation.screen);
      return invocation.screen == 0 ? kUsageExitStatus : 0;
    case Operation::kDelete:
      return ExitStatus(DeleteUser(env, invocation.name));
    case Operation::kSetSecurity:
      return ExitStatus(SetSecurity(env, invocation.level, invocation.name));
    case Operation::kPurge:
      return ExitStatus(
          PurgeUsers(env, invocation.minimum_security, invocation.idle_days));
    case Operation::kPack:
      return ExitStatus(PackUsers(env, invocation.pack));
    case Operation::kBioPack:
      return ExitStatus(PackBiographies(env));
  }
  return kUsageExitStatus;
}

}  // namespace qalmaint
