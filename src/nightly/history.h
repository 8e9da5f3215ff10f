// What the kept nights hold and what each night changed, for the sysop:
// qalmaint-nightly --list and --show.
#ifndef QALMAINT_NIGHTLY_HISTORY_H_
#define QALMAINT_NIGHTLY_HISTORY_H_

#include <string>
#include <vector>

#include "nightly/config.h"
#include "nightly/night.h"
#include "platform/process.h"

namespace qalmaint::nightly {

// Writes each folder's kept nights, newest first: when, the files' sizes,
// the users, and what differs between the night's copy and the next one
// (the files as they are, after the newest): the users gone, the new ones,
// the records and responses of each. Gives 0, or the status of the first
// comparison that could not be made (3 for a busy folder, say).
int ListNights(JobSystem& system, const Programs& programs,
               const std::vector<FolderConfig>& folders);

// Writes what differs between the kept night `night` of `folder` and the
// night kept after it (or the files as they are), as qalinfo diff shows it.
int ShowNight(JobSystem& system, const Programs& programs,
              const FolderConfig& folder, const std::string& night);

}  // namespace qalmaint::nightly

#endif  // QALMAINT_NIGHTLY_HISTORY_H_
