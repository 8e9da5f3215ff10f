// What PACK and BIOPACK keep. The commands and qalinfo's check ask these
// rules alike, so that what check says the commands will leave cannot come
// to differ from what they leave.
#ifndef QALMAINT_RULES_PACK_RULES_H_
#define QALMAINT_RULES_PACK_RULES_H_

#include <cstdint>
#include <optional>

#include "records/bio_records.h"
#include "records/user_record.h"

namespace qalmaint {

// PACK keeps a user record, and the index record beside it, unless the user
// is blank. Index records beyond the end of the user file go too.
inline bool PackKeeps(const UserRecord& record) { return !record.IsBlank(); }

// The response record, counted from 0, that an index entry refers to in a
// response file of `response_count` records: nothing for an empty entry, a
// negative one or one beyond the end. BIOPACK keeps the records referred to.
inline std::optional<std::uint64_t> ReferredResponse(
    ResponseRef entry, std::uint64_t response_count) {
  if (entry <= 0) return std::nullopt;
  const auto record = static_cast<std::uint64_t>(entry) - 1;
  if (record >= response_count) return std::nullopt;
  return record;
}

// One BIOPACK run removes at most this many unused responses; those after
// the last removal stay, unused, for the next run.
inline constexpr std::int32_t kBioPackRemovalsPerRun = 10000;

// The BIOPACK runs that remove `unused` responses, referred to by nothing.
inline std::uint64_t BioPackRunsFor(std::uint64_t unused) {
  return (unused + kBioPackRemovalsPerRun - 1) / kBioPackRemovalsPerRun;
}

}  // namespace qalmaint

#endif  // QALMAINT_RULES_PACK_RULES_H_
