// The help screens: the general usage screen and one for each command.
#ifndef QALMAINT_CLI_USAGE_H_
#define QALMAINT_CLI_USAGE_H_

#include "platform/env.h"

namespace qalmaint {

// Screen 0 is the general usage screen; 1 DELETE, 2 PURGE, 3 PACK,
// 4 SETSEC, 5 BIOPACK. Any other number prints nothing.
void ShowUsage(Env& env, int screen);

}  // namespace qalmaint

#endif  // QALMAINT_CLI_USAGE_H_
