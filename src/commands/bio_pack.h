// BIOPACK: drop the response records that no index entry refers to, and
// renumber the index entries to the records' new positions.
#ifndef QALMAINT_COMMANDS_BIO_PACK_H_
#define QALMAINT_COMMANDS_BIO_PACK_H_

#include "commands/command_steps.h"
#include "platform/env.h"
#include "rules/command_options.h"

namespace qalmaint {

// Plain BIOPACK removes at most 10,000 responses, as it always did, and
// says on standard error how many unused ones it left; with ALL it removes
// every unused response in the one run.
Outcome PackBiographies(Console& console, FileSystem& files,
                        const BioPackOptions& options = {});

}  // namespace qalmaint

#endif  // QALMAINT_COMMANDS_BIO_PACK_H_
