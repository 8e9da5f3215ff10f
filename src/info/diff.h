// `qalinfo diff A B`: what differs between two copies of a board. Users are
// matched by real name and handle, and among users who share both by their
// order in the file, never by record number: PACK moves records.
#ifndef QALMAINT_INFO_DIFF_H_
#define QALMAINT_INFO_DIFF_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "info/data_set.h"
#include "info/names.h"
#include "info/report.h"
#include "platform/env.h"
#include "records/bio_records.h"
#include "records/user_record.h"

namespace qalmaint::info {

// A response's contents, hashed with a key chosen for the run, so that
// whoever wrote the answers cannot make two that hash alike.
using ResponseKey = std::array<std::uint64_t, 2>;
ResponseKey NewResponseKey();

// One live user of a copy, with what diff compares (the row's idle days and
// responses aside).
struct CopiedUser : UserRow {
  std::string status_text;  // as stored
  std::uint8_t status_bits = 0;
  // The index entries that are not 0, by their place in the index record:
  // the entry, and the hash of the response it refers to (nothing for one
  // that refers to no response).
  struct Answer {
    std::uint8_t place = 0;
    ResponseRef entry = 0;
    std::optional<std::uint64_t> response;
  };
  std::vector<Answer> answers;
};

// One copy of the board, read whole.
struct BoardCopy {
  std::vector<CopiedUser> users;  // the live ones, in record order
  std::vector<bool> blank;        // by record number
  std::uint64_t index_records = 0;
  std::uint64_t response_records = 0;
  // Whether the biography files were read; without them no answers are
  // known and none are compared.
  bool biographies = false;
};

// Reads the copy whose files `set` holds open; a failure when a file cannot
// be read.
Result<BoardCopy> ReadBoardCopy(DataSet& set, const CalendarDate& today,
                                const ResponseKey& key);

// One line of the comparison.
struct Difference {
  enum Kind { kBlanked, kRemoved, kNew, kChanged };
  Kind kind = kChanged;
  std::optional<std::uint64_t> record_a;
  std::optional<std::uint64_t> record_b;
  std::string real_name;  // as stored
  std::string handle;
  // For kChanged: the field and its values in A and in B.
  std::string field;
  std::string a;
  std::string b;
  bool stored_text = false;  // whether a and b are stored text (the status)
};

struct DiffFigures {
  std::uint64_t users_a = 0;
  std::uint64_t users_b = 0;
  std::uint64_t only_in_a = 0;
  std::uint64_t blanked_in_place = 0;  // of those only in A
  std::uint64_t only_in_b = 0;
  std::uint64_t changed = 0;  // users in both with a field changed
  std::uint64_t user_records_a = 0;
  std::uint64_t user_records_b = 0;
  std::uint64_t index_records_a = 0;
  std::uint64_t index_records_b = 0;
  std::uint64_t response_records_a = 0;
  std::uint64_t response_records_b = 0;
  // Entries of users in both that refer to the same answer under another
  // number, as BIOPACK renumbers them.
  std::uint64_t entries_renumbered = 0;
  bool biographies_compared = false;
};

struct Comparison {
  DiffFigures figures;
  // Those only in A (in A's order), those only in B (in B's order), then
  // the changes of the users in both (in A's order).
  std::vector<Difference> differences;
  bool Same() const { return differences.empty(); }
};

Comparison Compare(const BoardCopy& a, const BoardCopy& b);

// The comparison as a table (the summary alone when `brief`), as CSV (the
// differences, or with `brief` the summary's figures) or as JSON.
void WriteDiff(Console& console, Format format, const NameText& names,
               const Destination& destination, const Comparison& comparison,
               bool brief);

}  // namespace qalmaint::info

#endif  // QALMAINT_INFO_DIFF_H_
