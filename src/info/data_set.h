// What qalinfo reads: the chat's three data files, opened read only, and
// the figures it draws from them. Nothing here writes, creates or removes a
// file. A failure's words are the whole of what qalinfo says about it:
// which file, and why.
#ifndef QALMAINT_INFO_DATA_SET_H_
#define QALMAINT_INFO_DATA_SET_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"
#include "records/bio_records.h"
#include "records/user_record.h"

namespace qalmaint::info {

// The three files of one chat system, open for reading. The biography
// files may be missing where only the user file is needed.
struct DataSet {
  std::unique_ptr<File> users;
  std::unique_ptr<File> index;      // nullptr when not opened
  std::unique_ptr<File> responses;  // nullptr when not opened
  std::uint64_t user_bytes = 0;
  std::uint64_t index_bytes = 0;
  std::uint64_t response_bytes = 0;

  std::uint64_t UserRecords() const;
  std::uint64_t IndexRecords() const;
  std::uint64_t ResponseRecords() const;
};

// Opens USERS.QAL, BIOIDX.QAL and BIORESP.QAL read only and measures them.
// Without `biographies_required` only USERS.QAL must open, as for PURGE,
// and the biography files are used where both open.
Result<DataSet> OpenDataSet(FileSystem& files, bool biographies_required);

// One user as qalinfo lists it.
struct UserRow {
  std::uint64_t record = 0;
  bool blank = false;
  std::string real_name;  // in the chat's code page, as stored
  std::string handle;
  std::uint16_t security = 0;
  CalendarDate last_entered;
  std::uint16_t idle_days = 0;  // as PURGE counts them on `today`
  std::uint32_t zorbits = 0;
  bool bio_filled_out = false;
  // The entries of the user's index record that refer to a response record;
  // unknown without the biography files.
  std::optional<int> responses;
};

// Reads the whole records of the first `length` bytes of `file`, which is
// called `name`, in order into `record` (whose size is the record size), and
// hands the number of each to `visit`. A failure saying which file when the
// bytes cannot be read, or when the file ends before the length it was
// measured at; a failure of `visit` ends the walk too.
Status VisitRecords(File& file, const char* name, std::uint64_t length,
                    std::span<std::uint8_t> record,
                    const std::function<Status(std::uint64_t number)>& visit);

// Each user record in record order, with its index record as PACK pairs
// them (all entries 0 where the index has none, or the biography files are
// not open). A failure when a file cannot be read or USERS.QAL holds more
// records than QALMaint accepts.
using UserVisitor = std::function<void(
    std::uint64_t record, const UserRecord& user, const BioIndexRecord& index)>;
Status VisitUsers(DataSet& set, const UserVisitor& visit);

// Record `number` as a row, its idle days counted to `today`, its
// responses unknown.
UserRow MakeUserRow(std::uint64_t number, const UserRecord& record,
                    const CalendarDate& today);

// The user records that `keep` accepts, in record order; a failure as
// VisitUsers gives it.
Result<std::vector<UserRow>> ReadUsers(
    DataSet& set, const CalendarDate& today,
    const std::function<bool(const UserRecord&)>& keep);

// The figures of `qalinfo check`, in the order it shows them.
struct CheckFigures {
  std::uint64_t user_records = 0;
  std::uint64_t user_partial_bytes = 0;
  std::uint64_t index_records = 0;
  std::uint64_t index_partial_bytes = 0;
  std::uint64_t response_records = 0;
  std::uint64_t response_partial_bytes = 0;
  std::uint64_t index_missing_records = 0;
  std::uint64_t index_surplus_records = 0;
  std::uint64_t blank_users = 0;  // the records PACK removes
  std::uint64_t blank_users_with_responses = 0;
  std::uint64_t negative_references = 0;
  std::uint64_t references_beyond_end = 0;
  std::uint64_t unused_responses = 0;
  std::uint64_t biopack_runs = 0;
  // What a PACK would leave: the responses only blank users and surplus
  // index records refer to become unused then.
  std::uint64_t unused_responses_after_pack = 0;
  std::uint64_t biopack_runs_after_pack = 0;
  std::uint64_t shared_responses = 0;
};

struct Figure {
  const char* name;   // the CSV and JSON name
  const char* label;  // the table's words for it
  std::uint64_t CheckFigures::*value;
};
extern const Figure kCheckFigures[17];

// Reads the set and counts every figure of `qalinfo check`; a failure when
// a file cannot be read.
Result<CheckFigures> CountCheckFigures(DataSet& set);

// What is wrong with the set, one sentence each; empty when it is
// consistent. Work that PACK and BIOPACK exist for (blank users, unused
// responses) and shared responses, which the chat allows, are no problem.
std::vector<std::string> Problems(const CheckFigures& figures);

// The line check's table adds where plain BIOPACK would take more than one
// run, now or after a PACK: BIOPACK ALL takes one. Nothing otherwise.
std::optional<std::string> BioPackAdvice(const CheckFigures& figures);

}  // namespace qalmaint::info

#endif  // QALMAINT_INFO_DATA_SET_H_
