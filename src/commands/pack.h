// PACK: rewrite USERS.QAL without its blank records, and BIOIDX.QAL in step
// with it, optionally resetting fields of every user kept.
#ifndef QALMAINT_COMMANDS_PACK_H_
#define QALMAINT_COMMANDS_PACK_H_

#include "commands/command_steps.h"
#include "platform/env.h"
#include "rules/command_options.h"

namespace qalmaint {

Outcome PackUsers(Console& console, FileSystem& files,
                  const PackOptions& options);

}  // namespace qalmaint

#endif  // QALMAINT_COMMANDS_PACK_H_
