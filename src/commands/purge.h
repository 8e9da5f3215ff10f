// PURGE: blank, without asking, every user under a security limit who has
// been idle at least a number of days.
#ifndef QALMAINT_COMMANDS_PURGE_H_
#define QALMAINT_COMMANDS_PURGE_H_

#include <cstdint>

#include "commands/command_steps.h"
#include "platform/env.h"

namespace qalmaint {

Outcome PurgeUsers(Console& console, FileSystem& files, Clock& clock,
                   std::uint16_t minimum_security, std::uint16_t idle_days);

}  // namespace qalmaint

#endif  // QALMAINT_COMMANDS_PURGE_H_
