// The help screens: the general usage screen and one for each command.
#ifndef QALMAINT_CLI_USAGE_H_
#define QALMAINT_CLI_USAGE_H_

#include "platform/env.h"

namespace qalmaint {

// Screen 0 is the general usage screen, screen k the help screen of row
// k - 1 of the command table. Any other number prints nothing.
void ShowUsage(Console& console, int screen);

}  // namespace qalmaint

#endif  // QALMAINT_CLI_USAGE_H_
