// DELETE and SETSEC: find one user by a piece of the real name or handle,
// ask at the keyboard, and change that one record.
#ifndef QALMAINT_COMMANDS_DELETE_SETSEC_H_
#define QALMAINT_COMMANDS_DELETE_SETSEC_H_

#include <cstdint>
#include <string>

#include "commands/command_steps.h"
#include "platform/env.h"

namespace qalmaint {

Outcome DeleteUser(Console& console, FileSystem& files,
                   const std::string& name);
Outcome SetSecurity(Console& console, FileSystem& files, std::uint16_t level,
                    const std::string& name);

}  // namespace qalmaint

#endif  // QALMAINT_COMMANDS_DELETE_SETSEC_H_
