// Carrying out one Invocation.
#ifndef QALMAINT_CLI_RUN_H_
#define QALMAINT_CLI_RUN_H_

#include "cli/invocation.h"
#include "platform/env.h"

namespace qalmaint {

// The banner block every run starts with, after the screen is cleared.
void StartUp(Console& console);

// Runs the operation and gives the exit status: 0 for a command that ran to
// its end, for a help screen asked for and for the version line, 1 for a
// command that stopped at a failure, 2 for a screen shown with a complaint
// (no command ran, or the command refused an argument).
int Run(Env& env, const Invocation& invocation);

}  // namespace qalmaint

#endif  // QALMAINT_CLI_RUN_H_
