#include "info/data_set.h"

#include <algorithm>
#include <bit>

#include "commands/common.h"
#include "files/bio_records.h"
#include "files/day_number.h"
#include "files/record_io.h"

namespace qalmaint::info {
namespace {

// BIOPACK removes at most this many responses in one run.
constexpr std::uint64_t kBioPackRemovalsPerRun = 10000;

// Responses whose references are counted in one pass over the index: two
// bits each, 8 MiB in all. A larger BIORESP.QAL costs a further pass over
// the index for each such share, not more memory.
constexpr std::uint64_t kResponsesPerPass = std::uint64_t{1} << 25;

bool OpenOne(Env& env, const char* name, std::unique_ptr<File>& file,
             std::uint64_t& bytes, std::string& error) {
  file = env.Open(name, OpenMode::kRead);
  if (!file) {
    error = std::string("cannot open ") + name;
    const std::string reason = env.LastFailure();
    if (!reason.empty()) error += ": " + reason;
    return false;
  }
  const std::optional<std::uint64_t> size = file->Size();
  if (!size) {
    error = std::string("cannot read the length of ") + name;
    return false;
  }
  bytes = *size;
  return true;
}

std::string CannotRead(const char* name) {
  return std::string("cannot read ") + name;
}

// A set of response numbers 0 to size - 1, two bits each: seen once, seen
// more than once.
class ReferenceCounts {
 public:
  explicit ReferenceCounts(std::uint64_t size)
      : once_((size + 63) / 64), more_((size + 63) / 64) {}

  void Add(std::uint64_t n) {
    const std::uint64_t bit = std::uint64_t{1} << (n % 64);
    std::uint64_t& once = once_[n / 64];
    if (once & bit) {
      more_[n / 64] |= bit;
    } else {
      once |= bit;
    }
  }
  std::uint64_t Seen() const { return Count(once_); }
  std::uint64_t SeenMoreThanOnce() const { return Count(more_); }

 private:
  static std::uint64_t Count(const std::vector<std::uint64_t>& words) {
    std::uint64_t total = 0;
    for (std::uint64_t word : words) total += std::popcount(word);
    return total;
  }
  std::vector<std::uint64_t> once_;
  std::vector<std::uint64_t> more_;
};

}  // namespace

std::uint64_t DataSet::UserRecords() const {
  return user_bytes / UserRecord::kSize;
}
std::uint64_t DataSet::IndexRecords() const {
  return index_bytes / BioIndexRecord::kSize;
}
std::uint64_t DataSet::ResponseRecords() const {
  return response_bytes / BioResponseRecord::kSize;
}

std::optional<DataSet> OpenDataSet(Env& env, std::string& error) {
  DataSet set;
  if (!OpenOne(env, kUserFileName, set.users, set.user_bytes, error) ||
      !OpenOne(env, kBioIndexFileName, set.index, set.index_bytes, error) ||
      !OpenOne(env, kBioResponseFileName, set.responses, set.response_bytes,
               error)) {
    return std::nullopt;
  }
  return set;
}

bool ReadUsers(DataSet& set, const CalendarDate& today,
               const std::function<bool(const UserRecord&)>& keep,
               std::vector<UserRow>& rows, std::string& error) {
  const std::uint64_t count = set.UserRecords();
  if (count > static_cast<std::uint64_t>(kMaxUserRecords)) {
    error = std::string(kUserFileName) +
            " has more than 32767 records, which QALMaint refuses";
    return false;
  }
  const std::uint64_t response_count = set.ResponseRecords();
  RecordReader users(*set.users, UserRecord::kSize, set.user_bytes);
  RecordReader index(*set.index, BioIndexRecord::kSize, set.index_bytes);
  UserRecord record;
  BioIndexRecord references;
  for (std::uint64_t n = 0; n < count; ++n) {
    const std::optional<std::size_t> got = users.Next(record.bytes);
    if (got != UserRecord::kSize) {
      error = CannotRead(kUserFileName);
      return false;
    }
    // The index is read in step with the user file as far as it goes. A
    // partial last index record counts as PACK counts it: the entries it
    // holds, the rest empty.
    references.bytes.fill(0);
    if (n * BioIndexRecord::kSize < set.index_bytes &&
        !index.Next(references.bytes)) {
      error = CannotRead(kBioIndexFileName);
      return false;
    }
    if (!keep(record)) continue;
    UserRow row;
    row.record = n;
    row.blank = record.IsBlank();
    row.real_name = record.RealName();
    row.handle = record.Handle();
    row.security = record.Security();
    row.last_entered = record.LastEntered();
    row.idle_days = IdleDaysBetween(row.last_entered, today);
    row.zorbits = record.ZorbitTotal();
    row.bio_filled_out = record.BioFilledOut() != 0;
    for (std::size_t k = 0; k < BioIndexRecord::kEntries; ++k) {
      const ResponseRef entry = references.Entry(k);
      if (entry >= 1 && static_cast<std::uint64_t>(entry) <= response_count) {
        ++row.responses;
      }
    }
    rows.push_back(std::move(row));
  }
  return true;
}

const Figure kCheckFigures[15] = {
    {"user_records", "User records", &CheckFigures::user_records},
    {"user_partial_bytes", "User partial bytes",
     &CheckFigures::user_partial_bytes},
    {"index_records", "Index records", &CheckFigures::index_records},
    {"index_partial_bytes", "Index partial bytes",
     &CheckFigures::index_partial_bytes},
    {"response_records", "Response records", &CheckFigures::response_records},
    {"response_partial_bytes", "Response partial bytes",
     &CheckFigures::response_partial_bytes},
    {"index_missing_records", "Index missing records",
     &CheckFigures::index_missing_records},
    {"index_surplus_records", "Index surplus records",
     &CheckFigures::index_surplus_records},
    {"blank_users", "Blank users", &CheckFigures::blank_users},
    {"blank_users_with_responses", "Blank users with responses",
     &CheckFigures::blank_users_with_responses},
    {"negative_references", "Negative references",
     &CheckFigures::negative_references},
    {"references_beyond_end", "References beyond end",
     &CheckFigures::references_beyond_end},
    {"unused_responses", "Unused responses", &CheckFigures::unused_responses},
    {"biopack_runs", "BIOPACK runs", &CheckFigures::biopack_runs},
    {"shared_responses", "Shared responses", &CheckFigures::shared_responses},
};

bool Examine(DataSet& set, CheckFigures& figures, std::string& error) {
  figures = CheckFigures{};
  figures.user_records = set.UserRecords();
  figures.user_partial_bytes = set.user_bytes % UserRecord::kSize;
  figures.index_records = set.IndexRecords();
  figures.index_partial_bytes = set.index_bytes % BioIndexRecord::kSize;
  figures.response_records = set.ResponseRecords();
  figures.response_partial_bytes =
      set.response_bytes % BioResponseRecord::kSize;
  if (figures.index_records < figures.user_records) {
    figures.index_missing_records =
        figures.user_records - figures.index_records;
  } else {
    figures.index_surplus_records =
        figures.index_records - figures.user_records;
  }

  // BIOPACK looks at the whole index records only, surplus ones included:
  // a response that one of them refers to stays.
  const std::uint64_t responses = figures.response_records;
  const std::uint64_t paired =
      std::min(figures.user_records, figures.index_records);
  RecordReader users(*set.users, UserRecord::kSize, set.user_bytes);
  RecordReader index(*set.index, BioIndexRecord::kSize, set.index_bytes);
  UserRecord user;
  BioIndexRecord references;
  std::uint64_t seen = 0;
  for (std::uint64_t first = 0; first == 0 || first < responses;
       first += kResponsesPerPass) {
    const bool first_pass = first == 0;
    const std::uint64_t window = std::min(kResponsesPerPass, responses - first);
    ReferenceCounts counts(window);
    index.Rewind();
    for (std::uint64_t i = 0; i < figures.index_records; ++i) {
      if (index.Next(references.bytes) != BioIndexRecord::kSize) {
        error = CannotRead(kBioIndexFileName);
        return false;
      }
      bool refers = false;
      for (std::size_t k = 0; k < BioIndexRecord::kEntries; ++k) {
        const ResponseRef entry = references.Entry(k);
        if (entry == 0) continue;
        if (entry < 0) {
          if (first_pass) ++figures.negative_references;
          continue;
        }
        const auto number = static_cast<std::uint64_t>(entry) - 1;
        if (number >= responses) {
          if (first_pass) ++figures.references_beyond_end;
          continue;
        }
        refers = true;
        if (number >= first && number - first < window) {
          counts.Add(number - first);
        }
      }
      if (first_pass && i < paired) {
        if (users.Next(user.bytes) != UserRecord::kSize) {
          error = CannotRead(kUserFileName);
          return false;
        }
        if (user.IsBlank()) {
          ++figures.blank_users;
          if (refers) ++figures.blank_users_with_responses;
        }
      }
    }
    seen += counts.Seen();
    figures.shared_responses += counts.SeenMoreThanOnce();
  }
  // The users beyond the end of the index have no index record to pair.
  for (std::uint64_t i = paired; i < figures.user_records; ++i) {
    if (users.Next(user.bytes) != UserRecord::kSize) {
      error = CannotRead(kUserFileName);
      return false;
    }
    if (user.IsBlank()) ++figures.blank_users;
  }
  figures.unused_responses = responses - seen;
  figures.biopack_runs =
      (figures.unused_responses + kBioPackRemovalsPerRun - 1) /
      kBioPackRemovalsPerRun;
  return true;
}

std::vector<std::string> Problems(const CheckFigures& figures) {
  std::vector<std::string> problems;
  const auto add = [&problems](std::uint64_t figure, const std::string& text) {
    if (figure != 0) problems.push_back(std::to_string(figure) + text);
  };
  if (figures.user_records > static_cast<std::uint64_t>(kMaxUserRecords)) {
    problems.push_back(std::string(kUserFileName) + " has " +
                       std::to_string(figures.user_records) +
                       " records, more than the 32767 that QALMaint accepts");
  }
  add(figures.user_partial_bytes,
      " bytes of a partial record end USERS.QAL (PACK drops them)");
  add(figures.index_partial_bytes, " bytes of a partial record end BIOIDX.QAL");
  add(figures.response_partial_bytes,
      " bytes of a partial record end BIORESP.QAL (BIOPACK drops them)");
  add(figures.index_missing_records,
      " user records have no BIOIDX.QAL record (PACK gives them empty ones)");
  add(figures.index_surplus_records,
      " BIOIDX.QAL records have no user record (PACK drops them)");
  add(figures.negative_references,
      " index entries are negative and refer to nothing");
  add(figures.references_beyond_end,
      " index entries refer beyond the end of BIORESP.QAL");
  return problems;
}

}  // namespace qalmaint::info
