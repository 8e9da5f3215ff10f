// PACK: rewrite USERS.QAL without its blank records, and BIOIDX.QAL in step
// with it, optionally resetting fields of every user kept.
#ifndef QALMAINT_COMMANDS_PACK_H_
#define QALMAINT_COMMANDS_PACK_H_

#include <cstdint>
#include <optional>

#include "commands/common.h"
#include "platform/env.h"

namespace qalmaint {

struct PackOptions {
  bool reset_bio = false;                     // RESETBIO
  std::optional<std::uint32_t> zorbit_total;  // CDSET=x; 0 is a total too
  bool clear_status = false;                  // CLEARSTATUS
  bool operator==(const PackOptions&) const = default;
};

Outcome PackUsers(Env& env, const PackOptions& options);

}  // namespace qalmaint

#endif  // QALMAINT_COMMANDS_PACK_H_
