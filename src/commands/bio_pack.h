// BIOPACK: drop the response records that no index entry refers to, and
// renumber the index entries to the records' new positions.
#ifndef QALMAINT_COMMANDS_BIO_PACK_H_
#define QALMAINT_COMMANDS_BIO_PACK_H_

#include "commands/common.h"
#include "platform/env.h"

namespace qalmaint {

Outcome PackBiographies(Console& console, FileSystem& files);

}  // namespace qalmaint

#endif  // QALMAINT_COMMANDS_BIO_PACK_H_
