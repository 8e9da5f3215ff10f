/*
 * Opens and measures the user, index and response files, walks their records and counts what PACK
 * and BIOPACK would find in them. OpenDataSet fills a DataSet whose lengths bound the later reads,
 * so bytes added after the measuring are not looked at. VisitRecords is the walk beneath both
 * VisitUsers, which pairs a user with the index record of the same number, and the first step of
 * CountCheckFigures; ReadUsers builds its rows on VisitUsers. CountCheckFigures needs the index
 * open. Problems and BioPackAdvice turn its figures into sentences without touching the files.
 */
#include "info/data_set.h"

#include <algorithm>
#include <bit>

#include "records/bio_records.h"
#include "records/day_number.h"
#include "records/record_io.h"
#include "records/user_record.h"
#include "rules/pack_rules.h"

namespace qalmaint::info {
namespace {

// Responses whose references are counted in one pass over the index: two
// bits each, 8 MiB in all. A larger BIORESP.QAL costs a further pass over
// the index for each such share, not more memory.
constexpr std::uint64_t kResponsesPerPass = std::uint64_t{1} << 25;

// A failure whose words say what failed, and the system's reason where it
// gave one.
Status Failed(std::string problem, const Status& failure) {
  // With an empty reason the problem stands alone, with no dangling colon.
  if (!failure.reason().empty()) problem += ": " + failure.reason();
  return Status::Failure(std::move(problem));
}

// A read of `name` that failed: with the system's reason, or, where the
// file came to an end before the length it was measured at, saying so.
Status CannotRead(const char* name, const Status& failure) {
  const std::string problem = std::string("cannot read ") + name;
  // A short read is told apart first because it has a cause of its own to state, in place of a
  // system reason.
  if (failure.IsShortRead()) {
    return Status::Failure(problem +
                           ": it ended before the length it was measured at");
  }
  return Failed(problem, failure);
}

// `name` open, and its length in bytes.
Status OpenOne(FileSystem& files, const char* name, std::unique_ptr<File>& file,
               std::uint64_t& bytes) {
  Result<std::unique_ptr<File>> opened = files.Open(name, OpenMode::kRead);
  if (!opened) {
    return Failed(
        std::string("cannot open ") + name + " in " + files.ShownFolder(),
        opened.status());
  }
  // The file is handed over before it is measured, so a failing Size leaves `file` set and `bytes`
  // as it was. OpenDataSet clears up after that.
  file = std::move(*opened);
  const Result<std::uint64_t> size = file->Size();
  if (!size) {
    return Failed(std::string("cannot read the length of ") + name,
                  size.status());
  }
  bytes = *size;
  return Status::Ok();
}

// A set of response numbers 0 to size - 1, two bits each: seen once, seen
// more than once.
class ReferenceCounts {
 public:
  // Rounds up to whole words: 65 numbers take two words, and a size of 0 takes none, after which
  // Add must not be called.
  explicit ReferenceCounts(std::uint64_t size)
      : once_((size + 63) / 64), more_((size + 63) / 64) {}

  // `n` must be below the size given to the constructor; it is not checked here. The first call
  // for a number sets its bit in `once_`, and later ones set it in `more_`, so a number added five
  // times still counts once in each total.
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

// The buffer is reused for each record, so `visit` must copy what it wants to keep. The record
// size must not be 0, since the length is divided by it.
Status VisitRecords(File& file, const char* name, std::uint64_t length,
                    std::span<std::uint8_t> record,
                    const std::function<Status(std::uint64_t number)>& visit) {
  RecordReader reader(file, record.size(), length);
  // Leaves out a partial record at the end: 1000 bytes in records of 300 give three visits, and
  // the last 100 bytes are not handed on.
  const std::uint64_t count = length / record.size();
  for (std::uint64_t n = 0; n < count; ++n) {
    const Result<std::size_t> got = reader.Next(record);
    if (!got) return CannotRead(name, got.status());
    // Within `count` each record lies wholly inside the length, so fewer bytes than a record can
    // only mean a failure.
    if (*got != record.size()) return CannotRead(name, Status::ShortRead());
    if (Status visited = visit(n); !visited.ok()) return visited;
  }
  return Status::Ok();
}

// The three counts round down, so a partial record at the end is not in them; CountCheckFigures
// reports its bytes separately.
std::uint64_t DataSet::UserRecords() const {
  return user_bytes / UserRecord::kSize;
}
std::uint64_t DataSet::IndexRecords() const {
  return index_bytes / BioIndexRecord::kSize;
}
std::uint64_t DataSet::ResponseRecords() const {
  return response_bytes / BioResponseRecord::kSize;
}

Result<DataSet> OpenDataSet(FileSystem& files, bool biographies_required) {
  DataSet set;
  if (Status opened = OpenOne(files, kUserFileName, set.users, set.user_bytes);
      !opened.ok()) {
    return opened;
  }
  Status biographies =
      OpenOne(files, kBioIndexFileName, set.index, set.index_bytes);
  if (biographies.ok()) {
    biographies =
        OpenOne(files, kBioResponseFileName, set.responses, set.response_bytes);
  }
  if (!biographies.ok()) {
    // The caller that needs the biographies gets the first failure of the two, as the response
    // file is not tried once the index has failed.
    if (biographies_required) return biographies;
    // Both go together, even if one of them opened: later code takes an open file as a sign that
    // the pair is usable. Lengths of 0 make the record counts 0 as well.
    set.index.reset();
    set.responses.reset();
    set.index_bytes = set.response_bytes = 0;
  }
  return set;
}

// `visit` gets references to two buffers that the next record overwrites. The count is checked
// before any record is read, so a file that is too large yields no visits at all.
Status VisitUsers(DataSet& set, const UserVisitor& visit) {
  const std::uint64_t count = set.UserRecords();
  if (count > static_cast<std::uint64_t>(kMaxUserRecords)) {
    return Status::Failure(std::string(kUserFileName) +
                           " has more than 32767 records, which QALMaint "
                           "refuses");
  }
  std::optional<RecordReader> index;
  if (set.index) {
    index.emplace(*set.index, BioIndexRecord::kSize, set.index_bytes);
  }
  UserRecord record;
  BioIndexRecord references;
  return VisitRecords(
      *set.users, kUserFileName, set.user_bytes, record.bytes,
      [&](std::uint64_t n) {
        // The index is read in step with the user file as far as it goes. A
        // partial last index record counts as PACK counts it: the entries
        // it holds, the rest empty.
        references.bytes.fill(0);
        // The index is read only while the user's record starts inside it, which keeps the reader
        // in step with `n`. With index records of 100 bytes and a file of 250, users 0 and 1 get
        // whole records, user 2 gets 50 bytes followed by zeros, and user 3 gets zeros without a
        // read.
        if (index && n * BioIndexRecord::kSize < set.index_bytes) {
          if (const Result<std::size_t> got = index->Next(references.bytes);
              !got) {
            return CannotRead(kBioIndexFileName, got.status());
          }
        }
        visit(n, record, references);
        return Status::Ok();
      });
}

UserRow MakeUserRow(std::uint64_t number, const UserRecord& record,
                    const CalendarDate& today) {
  UserRow row;
  row.record = number;
  row.blank = record.IsBlank();
  row.real_name = record.RealName();
  row.handle = record.Handle();
  row.security = record.Security();
  row.last_entered = record.LastEntered();
  // Uses the date stored in the row just above, so that assignment has to come first.
  row.idle_days = IdleDaysBetween(row.last_entered, today);
  row.zorbits = record.ZorbitTotal();
  row.bio_filled_out = record.BioFilledOut() != 0;
  return row;
}

Result<std::vector<UserRow>> ReadUsers(
    DataSet& set, const CalendarDate& today,
    const std::function<bool(const UserRecord&)>& keep) {
  const std::uint64_t response_count = set.ResponseRecords();
  // OpenDataSet leaves the response file open only together with the index, so this one test
  // covers both.
  const bool counts_responses = set.responses != nullptr;
  std::vector<UserRow> rows;
  Status read = VisitUsers(set, [&](std::uint64_t n, const UserRecord& record,
                                    const BioIndexRecord& references) {
    // Asked before the row is built, so a rejected user costs no copied strings and no look at the
    // references.
    if (!keep(record)) return;
    UserRow row = MakeUserRow(n, record, today);
    if (counts_responses) {
      // Turns "unknown" into a number: a user without references shows 0 here, while without the
      // biography files the field stays unset. Entries are counted, not distinct responses, so two
      // entries for the same response make 2.
      row.responses = 0;
      for (std::size_t k = 0; k < BioIndexRecord::kEntries; ++k) {
        if (ReferredResponse(references.Entry(k), response_count)) {
          ++*row.responses;
        }
      }
    }
    rows.push_back(std::move(row));
  });
  if (!read.ok()) return read;
  return rows;
}

// The position in this array is the order of display, and the member pointer ties a name to its
// field. The header declares the array with its length, so a new figure needs a field, an entry
// here and a new length in both places.
const Figure kCheckFigures[17] = {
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
    {"unused_responses_after_pack", "Unused responses after PACK",
     &CheckFigures::unused_responses_after_pack},
    {"biopack_runs_after_pack", "BIOPACK runs after PACK",
     &CheckFigures::biopack_runs_after_pack},
    {"shared_responses", "Shared responses", &CheckFigures::shared_responses},
};

// Takes the user file once, then the index once for each window of response numbers. Of the
// response file only the length is used. The index must be open, because it is dereferenced
// without a test; a set opened with `biographies_required` meets that.
Result<CheckFigures> CountCheckFigures(DataSet& set) {
  CheckFigures figures;
  figures.user_records = set.UserRecords();
  figures.user_partial_bytes = set.user_bytes % UserRecord::kSize;
  figures.index_records = set.IndexRecords();
  figures.index_partial_bytes = set.index_bytes % BioIndexRecord::kSize;
  figures.response_records = set.ResponseRecords();
  figures.response_partial_bytes =
      set.response_bytes % BioResponseRecord::kSize;
  // At most one of the two figures leaves 0: 10 users beside 8 index records give 2 missing, and 8
  // beside 10 give 2 surplus.
  if (figures.index_records < figures.user_records) {
    figures.index_missing_records =
        figures.user_records - figures.index_records;
  } else {
    figures.index_surplus_records =
        figures.index_records - figures.user_records;
  }

  // Which index records PACK keeps: those of the users it keeps. A partial
  // last index record beside a kept user is kept too, its missing bytes
  // zeros, and becomes a whole record that BIOPACK then reads.
  std::vector<bool> kept_by_pack;
  UserRecord user;
  // VisitRecords has filled `user` by the time this runs, and runs it in record order, so element
  // i of `kept_by_pack` belongs to record i.
  const auto judge = [&](std::uint64_t) {
    kept_by_pack.push_back(PackKeeps(user));
    if (!kept_by_pack.back()) ++figures.blank_users;
    return Status::Ok();
  };
  if (Status read = VisitRecords(*set.users, kUserFileName,
                                 figures.user_records * UserRecord::kSize,
                                 user.bytes, judge);
      !read.ok()) {
    return read;
  }
  // The partial record is read only where a user record stands beside it. With 8 whole index
  // records and a partial one, 10 users make this 9; with 8 users the partial one is surplus and
  // it stays 8.
  const std::uint64_t index_read =
      figures.index_records +
      (figures.index_partial_bytes != 0 &&
               figures.index_records < figures.user_records
           ? 1
           : 0);

  // BIOPACK looks at the whole index records only, surplus ones included:
  // a response that one of them refers to stays.
  const std::uint64_t responses = figures.response_records;
  RecordReader index(*set.index, BioIndexRecord::kSize, set.index_bytes);
  BioIndexRecord references;
  std::uint64_t seen = 0;
  std::uint64_t seen_after_pack = 0;
  // The test for 0 forces one pass even when there are no responses, since bad references must be
  // counted then too. With 40,000,000 responses there are two passes, with windows of 33,554,432
  // and 6,445,568.
  for (std::uint64_t first = 0; first == 0 || first < responses;
       first += kResponsesPerPass) {
    const bool first_pass = first == 0;
    const std::uint64_t window = std::min(kResponsesPerPass, responses - first);
    ReferenceCounts counts(window);
    std::vector<bool> after_pack(window);
    index.Rewind();
    for (std::uint64_t i = 0; i < index_read; ++i) {
      references.bytes.fill(0);
      if (const Result<std::size_t> got = index.Next(references.bytes); !got) {
        return CannotRead(kBioIndexFileName, got.status());
      }
      // `whole` stands for what BIOPACK would see now, and `kept` for what it would see after a
      // PACK. The completed partial record counts only for the second.
      const bool whole = i < figures.index_records;
      const bool kept = i < kept_by_pack.size() && kept_by_pack[i];
      bool refers = false;
      for (std::size_t k = 0; k < BioIndexRecord::kEntries; ++k) {
        const ResponseRef entry = references.Entry(k);
        const std::optional<std::uint64_t> number =
            ReferredResponse(entry, responses);
        if (!number) {
          // Limited to the first pass, or each further window would count the same entries again.
          // An entry of 0 is in neither figure.
          if (whole && first_pass && entry < 0) ++figures.negative_references;
          if (whole && first_pass && entry > 0) ++figures.references_beyond_end;
          continue;
        }
        // Set before the window test, so that the first pass also notices references that belong
        // to a later window.
        refers = true;
        // The first comparison keeps the subtraction from wrapping round below zero.
        if (*number < first || *number - first >= window) continue;
        if (whole) counts.Add(*number - first);
        // Counts a number when its bit is first set, so several kept users sharing a response add
        // 1.
        if (kept && !after_pack[*number - first]) {
          after_pack[*number - first] = true;
          ++seen_after_pack;
        }
      }
      // The size test leaves out surplus index records, which have no user to be blank.
      if (first_pass && whole && i < kept_by_pack.size() && !kept_by_pack[i] &&
          refers) {
        ++figures.blank_users_with_responses;
      }
    }
    // The windows do not overlap, so their totals can simply be added and `seen` cannot exceed the
    // number of responses.
    seen += counts.Seen();
    figures.shared_responses += counts.SeenMoreThanOnce();
  }
  figures.unused_responses = responses - seen;
  figures.biopack_runs = BioPackRunsFor(figures.unused_responses);
  figures.unused_responses_after_pack = responses - seen_after_pack;
  figures.biopack_runs_after_pack =
      BioPackRunsFor(figures.unused_responses_after_pack);
  return figures;
}

std::vector<std::string> Problems(const CheckFigures& figures) {
  std::vector<std::string> problems;
  // Each problem in the words for one and for more than one.
  const auto add = [&problems](std::uint64_t figure, const char* one,
                               const char* more) {
    if (figure != 0) {
      problems.push_back(std::to_string(figure) + (figure == 1 ? one : more));
    }
  };
  const auto add_partial = [&problems](std::uint64_t bytes, const char* name,
                                       const char* dropped_by) {
    if (bytes == 0) return;
    std::string problem = std::string(name) + " ends in a partial record of " +
                          std::to_string(bytes) +
                          (bytes == 1 ? " byte" : " bytes");
    // An empty `dropped_by` leaves out the bracket. The index passes one because PACK does not
    // always drop its partial record: beside a kept user it is completed with zeros.
    if (*dropped_by != '\0') {
      problem += std::string(" (") + dropped_by + " drops it)";
    }
    problems.push_back(problem);
  };
  if (figures.user_records > static_cast<std::uint64_t>(kMaxUserRecords)) {
    problems.push_back(std::string(kUserFileName) + " has " +
                       std::to_string(figures.user_records) +
                       " records, more than the 32767 that QALMaint accepts");
  }
  add_partial(figures.user_partial_bytes, kUserFileName, "PACK");
  add_partial(figures.index_partial_bytes, kBioIndexFileName, "");
  add_partial(figures.response_partial_bytes, kBioResponseFileName, "BIOPACK");
  add(figures.index_missing_records,
      " user record has no BIOIDX.QAL record (PACK gives it an empty one)",
      " user records have no BIOIDX.QAL record (PACK gives them empty ones)");
  add(figures.index_surplus_records,
      " BIOIDX.QAL record has no user record (PACK drops it)",
      " BIOIDX.QAL records have no user record (PACK drops them)");
  add(figures.negative_references,
      " index entry is negative and refers to nothing",
      " index entries are negative and refer to nothing");
  add(figures.references_beyond_end,
      " index entry refers beyond the end of BIORESP.QAL",
      " index entries refer beyond the end of BIORESP.QAL");
  return problems;
}

std::optional<std::string> BioPackAdvice(const CheckFigures& figures) {
  const auto advice = [](const char* when, std::uint64_t runs,
                         std::uint64_t unused) {
    return std::string(when) + "BIOPACK takes " + std::to_string(runs) +
           " runs to remove the " + std::to_string(unused) +
           " unused responses; BIOPACK ALL removes them in one.";
  };
  if (figures.biopack_runs > 1) {
    return advice("", figures.biopack_runs, figures.unused_responses);
  }
  // Reached only when BIOPACK would now need one run or none. With 1 run now and 3 after a PACK,
  // the advice speaks of the 3 and begins with "After PACK".
  if (figures.biopack_runs_after_pack > 1) {
    return advice("After PACK, ", figures.biopack_runs_after_pack,
                  figures.unused_responses_after_pack);
  }
  return std::nullopt;
}

}  // namespace qalmaint::info
