/*
 * Compares two copies of a board user by user and writes the outcome as a table, CSV or JSON.
 * ReadBoardCopy boils a DataSet down to a BoardCopy: the users that are not blank, a blank flag
 * for each record, and a keyed hash in place of each answer's text. Both copies must be read with
 * the same key, or equal answers would get different hashes. Compare groups users by real name and
 * handle, lets PairEquals choose partners within a group, and gathers differences and figures in a
 * Comparison, which WriteDiff then puts into the chosen format.
 */
#include "info/diff.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <map>
#include <random>

#include "records/byte_order.h"
#include "rules/pack_rules.h"

namespace qalmaint::info {
namespace {

using Json = nlohmann::ordered_json;

// Beyond this many responses (128 MiB of hashes) the answers are not
// compared; the summary says so.
constexpr std::uint64_t kMostComparedResponses = std::uint64_t{1} << 24;

// SipHash-2-4 of one response record.
std::uint64_t ResponseHash(const ResponseKey& key,
                           std::span<const std::uint8_t> bytes) {
  // The hash state starts from the key mixed with SipHash's fixed constants. Changing any step
  // below breaks no comparison by itself, as hashes are not stored here, but it would no longer be
  // SipHash.
  std::uint64_t v0 = key[0] ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = key[1] ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = key[0] ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = key[1] ^ 0x7465646279746573ULL;
  const auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  // Takes in eight bytes: the word goes into v3 before the two rounds and into v0 after them.
  const auto word = [&](std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  };
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    // The first four bytes become the low half of the word and the next four the high half.
    word(DecodeFixed32(&bytes[at]) |
         (std::uint64_t{DecodeFixed32(&bytes[at + 4])} << 32));
  }
  // The last word carries the length modulo 256 in its top byte and the up to seven remaining
  // bytes below it. For 11 bytes that is 0x0B on top and bytes 8 to 10 in the low 24 bits. It is
  // taken in even when no bytes remain.
  std::uint64_t last = std::uint64_t{bytes.size() & 0xFF} << 56;
  for (std::size_t i = 0; at + i < bytes.size(); ++i) {
    last |= std::uint64_t{bytes[at + i]} << (8 * i);
  }
  word(last);
  // The finish: the marker 0xFF and four rounds, the "4" in the name, before the state is folded
  // into 64 bits.
  v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// The NUL keeps the border between the names: "AB" with "C" and "A" with "BC" would otherwise fall
// into one group.
std::string UserKey(const CopiedUser& user) {
  // Neither name holds a NUL.
  return user.real_name + '\0' + user.handle;
}

std::string Yes(bool value) { return value ? "yes" : "no"; }

std::string Bits(std::uint8_t bits) {
  // Eight bytes are ample, as the text is four characters, such as 0x0A, and its terminator.
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", bits);
  return text;
}

// Counts entries that refer to a response. It is the presence of a hash that is tested, not its
// value, so a hash of 0 would count as well.
std::size_t Answered(const CopiedUser& user) {
  return static_cast<std::size_t>(std::count_if(
      user.answers.begin(), user.answers.end(),
      [](const CopiedUser::Answer& answer) { return answer.response; }));
}

// Whether the two users' answers differ; counts the entries that refer to
// the same answer under another number.
bool AnswersDiffer(const CopiedUser& a, const CopiedUser& b,
                   std::uint64_t& renumbered) {
  // The answers are spread out by their place in the index record, so that place k of A meets
  // place k of B. A null pointer marks a place without an entry, and `place` must be below
  // kEntries.
  std::array<const CopiedUser::Answer*, BioIndexRecord::kEntries> in_a{};
  std::array<const CopiedUser::Answer*, BioIndexRecord::kEntries> in_b{};
  for (const CopiedUser::Answer& answer : a.answers)
    in_a[answer.place] = &answer;
  for (const CopiedUser::Answer& answer : b.answers)
    in_b[answer.place] = &answer;
  bool differ = false;
  std::uint64_t moved = 0;
  for (std::size_t k = 0; k < BioIndexRecord::kEntries; ++k) {
    const std::optional<std::uint64_t> response_a =
        in_a[k] ? in_a[k]->response : std::nullopt;
    const std::optional<std::uint64_t> response_b =
        in_b[k] ? in_b[k]->response : std::nullopt;
    // An entry that refers to nothing is no answer, whatever its number.
    if (response_a != response_b) {
      // The same answer moved to another place is a difference; the same answer in the same place
      // under another number is not. If A's entry is 7 and B's is 4 and both hashes agree, only
      // `moved` grows.
      differ = true;
    } else if (response_a && in_a[k]->entry != in_b[k]->entry) {
      ++moved;
    }
  }
  // Added to the caller's total, also when the users differ elsewhere, so a caller must ask once
  // for each pair whose entries it wants counted.
  renumbered += moved;
  return differ;
}

// Adds one Difference for each differing field but raises `changed` by one at most: a user with
// new security and new zorbits gives two differences and one changed user. The names come from A,
// which is enough because partners share both.
void AddChanges(const CopiedUser& a, const CopiedUser& b, bool compare_answers,
                Comparison& comparison) {
  Difference base;
  base.kind = Difference::kChanged;
  base.record_a = a.record;
  base.record_b = b.record;
  base.real_name = a.real_name;
  base.handle = a.handle;
  const std::size_t before = comparison.differences.size();
  const auto add = [&](const char* field, std::string value_a,
                       std::string value_b, bool stored_text = false) {
    if (value_a == value_b) return;
    Difference change = base;
    change.field = field;
    change.a = std::move(value_a);
    change.b = std::move(value_b);
    change.stored_text = stored_text;
    comparison.differences.push_back(std::move(change));
  };
  add("security", std::to_string(a.security), std::to_string(b.security));
  add("last_entered", DateText(a.last_entered), DateText(b.last_entered));
  add("bio_filled_out", Yes(a.bio_filled_out), Yes(b.bio_filled_out));
  add("zorbits", std::to_string(a.zorbits), std::to_string(b.zorbits));
  add("status_text", a.status_text, b.status_text, true);
  add("status_bits", Bits(a.status_bits), Bits(b.status_bits));
  // Calling AnswersDiffer here also counts the renumbered entries, once for each pair of partners.
  // Renumbering alone adds no difference.
  if (compare_answers &&
      AnswersDiffer(a, b, comparison.figures.entries_renumbered)) {
    // Does not go through `add`, which drops equal values: two users can both have "5 answers"
    // with different contents, and that still has to be reported.
    Difference change = base;
    change.field = "biography";
    change.a = std::to_string(Answered(a)) + " answers";
    change.b = std::to_string(Answered(b)) + " answers";
    comparison.differences.push_back(std::move(change));
  }
  if (comparison.differences.size() != before) ++comparison.figures.changed;
}

// Whether every field that diff compares is the same.
bool SameFields(const CopiedUser& a, const CopiedUser& b,
                bool compare_answers) {
  // Thrown away: PairEquals may test the same two users repeatedly, and only AddChanges may add to
  // the figure.
  std::uint64_t renumbered = 0;
  return a.security == b.security &&
         DateText(a.last_entered) == DateText(b.last_entered) &&
         a.bio_filled_out == b.bio_filled_out && a.zorbits == b.zorbits &&
         a.status_text == b.status_text && a.status_bits == b.status_bits &&
         !(compare_answers && AnswersDiffer(a, b, renumbered));
}

// Pairs the users of A and of B who share a real name and a handle, each
// side in record order, keeping that order: first as many as can be paired
// with every field the same (so that a user blanked among namesakes leaves
// the others paired with themselves), then the rest in order within each gap
// between those pairs. Past a size where that costs too much, plainly the
// n-th with the n-th.
std::vector<std::pair<std::size_t, std::size_t>> PairEquals(
    const BoardCopy& a, const std::vector<std::size_t>& in_a,
    const BoardCopy& b, const std::vector<std::size_t>& in_b,
    bool compare_answers) {
  constexpr std::size_t kMostCells = std::size_t{1} << 22;
  const std::size_t m = in_a.size();
  const std::size_t n = in_b.size();
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  // A name found in only one copy yields no pairs; Compare then lists its users as gone or new.
  if (m == 0 || n == 0) return pairs;
  // The limit is 4,194,304 cells: 2047 namesakes on each side just fit, as 2048 times 2048, while
  // 2048 on each side do not.
  if ((m + 1) * (n + 1) > kMostCells) {
    for (std::size_t k = 0; k < std::min(m, n); ++k) {
      pairs.emplace_back(in_a[k], in_b[k]);
    }
    return pairs;
  }
  // The longest run in order of pairs alike in every field, as for the
  // longest common subsequence, from the ends.
  std::vector<std::uint32_t> longest((m + 1) * (n + 1));
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& {
    return longest[i * (n + 1) + j];
  };
  // Goes backwards because a cell is worked out from its neighbours at i + 1 and j + 1.
  for (std::size_t i = m; i-- > 0;) {
    for (std::size_t j = n; j-- > 0;) {
      at(i, j) = SameFields(a.users[in_a[i]], b.users[in_b[j]], compare_answers)
                     ? at(i + 1, j + 1) + 1
                     : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t gap_i = 0;
  std::size_t gap_j = 0;
  // Pairs what was left between two equal pairs, in order, until the shorter side runs out. The
  // surplus on the longer side stays without a partner.
  const auto pair_gap = [&](std::size_t end_i, std::size_t end_j) {
    for (; gap_i < end_i && gap_j < end_j; ++gap_i, ++gap_j) {
      pairs.emplace_back(in_a[gap_i], in_b[gap_j]);
    }
  };
  // Retraces the table from the front. If A holds x, y, z and B holds x, z, all different, x pairs
  // with x, y is stepped over since cell (2, 1) is 1 and cell (1, 2) is 0, and z pairs with z. The
  // gap before z has nobody on B's side, so y stays alone.
  while (i < m && j < n) {
    if (SameFields(a.users[in_a[i]], b.users[in_b[j]], compare_answers) &&
        at(i, j) == at(i + 1, j + 1) + 1) {
      // The gap is closed before the equal pair is added, which keeps the pairs in record order;
      // the next gap then begins behind this pair.
      pair_gap(i, j);
      pairs.emplace_back(in_a[i], in_b[j]);
      gap_i = ++i;
      gap_j = ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
  // Handles the users after the last equal pair, or the whole group when no two are alike: a
  // single user with one changed field finds its partner here.
  pair_gap(m, n);
  return pairs;
}

// These words appear in all three formats, so a new wording changes the CSV and JSON output as
// well as the table.
const char* KindWord(Difference::Kind kind) {
  switch (kind) {
    case Difference::kBlanked:
      return "blanked";
    case Difference::kRemoved:
      return "removed";
    case Difference::kNew:
      return "new";
    case Difference::kChanged:
      return "changed";
  }
  return "";
}

// A missing record gives an empty text, and so an empty CSV field rather than a 0, which is a
// valid record number.
std::string RecordText(const std::optional<std::uint64_t>& record) {
  return record ? std::to_string(*record) : "";
}

// The summary's figures under their CSV and JSON names.
struct DiffFigure {
  const char* name;
  std::uint64_t DiffFigures::*value;
};
// The order here is the order of output. Only 64-bit counts fit the pointer type, so
// `biographies_compared` and `same` are written separately by the CSV and JSON code.
constexpr DiffFigure kDiffFigures[] = {
    {"users_a", &DiffFigures::users_a},
    {"users_b", &DiffFigures::users_b},
    {"only_in_a", &DiffFigures::only_in_a},
    {"blanked_in_place", &DiffFigures::blanked_in_place},
    {"only_in_b", &DiffFigures::only_in_b},
    {"changed", &DiffFigures::changed},
    {"user_records_a", &DiffFigures::user_records_a},
    {"user_records_b", &DiffFigures::user_records_b},
    {"index_records_a", &DiffFigures::index_records_a},
    {"index_records_b", &DiffFigures::index_records_b},
    {"response_records_a", &DiffFigures::response_records_a},
    {"response_records_b", &DiffFigures::response_records_b},
    {"entries_renumbered", &DiffFigures::entries_renumbered},
};

std::string Summary(const Comparison& comparison) {
  const DiffFigures& f = comparison.figures;
  const auto pair = [](std::uint64_t a, std::uint64_t b) {
    return std::to_string(a) + " in A, " + std::to_string(b) + " in B";
  };
  std::string text = "Users: " + pair(f.users_a, f.users_b) + "; " +
                     std::to_string(f.only_in_a) + " only in A (" +
                     std::to_string(f.blanked_in_place) +
                     " blanked in place), " + std::to_string(f.only_in_b) +
                     " only in B, " + std::to_string(f.changed) + " changed.\n";
  text += "User records: " + pair(f.user_records_a, f.user_records_b) +
          ". Index records: " + pair(f.index_records_a, f.index_records_b) +
          ".\n";
  text += "Responses: " + pair(f.response_records_a, f.response_records_b);
  // A count of 0 renumbered entries would be misleading where nothing was compared, so the other
  // branch gives the reason instead.
  if (f.biographies_compared) {
    text += "; " + std::to_string(f.entries_renumbered) +
            (f.entries_renumbered == 1 ? " index entry" : " index entries") +
            " renumbered.\n";
  } else {
    text +=
        ". The biographies were not compared: a copy lacks BIOIDX.QAL or "
        "BIORESP.QAL, or holds more responses than qalinfo compares.\n";
  }
  text += comparison.Same()
              ? "The copies hold the same users with the same fields.\n"
              : "The copies differ.\n";
  return text;
}

// A stored text as the destination shows it.
struct Shown {
  const NameText& names;
  const Destination& destination;
  Format format;

  std::string operator()(const std::string& stored) const {
    // A terminal gets the terminal form whatever the format. The CSV and JSON forms are used only
    // when the output goes elsewhere.
    if (format == Format::kTable || destination.terminal_columns) {
      return names.ForTerminal(stored);
    }
    return format == Format::kCsv ? names.ForCsv(stored)
                                  : names.ForJson(stored);
  }
};

void WriteTable(Console& console, const NameText& names,
                const Destination& destination, const Comparison& comparison) {
  static constexpr const char* kHeadings[] = {
      "Change", "Record", "Real name", "Handle", "Field", "A", "B"};
  constexpr std::size_t kColumns = std::size(kHeadings);
  // Which cells hold stored text, which a terminal may cut; the values in A
  // and B only for the status text, and never below the width of a date.
  constexpr std::size_t kRealName = 2, kHandle = 3, kA = 5, kB = 6;
  constexpr std::size_t kLeastValue = 10;
  struct Line {
    std::array<std::string, kColumns> cells;
    bool stored_values = false;
  };
  std::vector<Line> lines;
  for (const Difference& d : comparison.differences) {
    Line line;
    // Shows A's number where there is one. A user that moved shows both, such as 12->9, and a new
    // user shows B's.
    std::string record = RecordText(d.record_a ? d.record_a : d.record_b);
    if (d.record_a && d.record_b && *d.record_a != *d.record_b) {
      record += "->" + std::to_string(*d.record_b);
    }
    line.cells = {KindWord(d.kind), record, d.real_name, d.handle,
                  d.field,          d.a,    d.b};
    line.stored_values = d.stored_text;
    lines.push_back(std::move(line));
  }
  const auto stored = [&](const Line& line, std::size_t c) {
    return c == kRealName || c == kHandle ||
           (line.stored_values && (c == kA || c == kB));
  };
  // `widths` starts as what the contents need, and `least` is the floor below which a column is
  // not cut. Cells without stored text raise that floor to their full length, so numbers and dates
  // are never shortened.
  std::array<std::size_t, kColumns> widths{};
  std::array<std::size_t, kColumns> least{};
  for (std::size_t c = 0; c < kColumns; ++c) {
    widths[c] = std::string_view(kHeadings[c]).size();
    least[c] = widths[c];
  }
  least[kA] = least[kB] = kLeastValue;
  for (const Line& line : lines) {
    for (std::size_t c = 0; c < kColumns; ++c) {
      const std::string& cell = line.cells[c];
      // Stored text is measured in screen columns after conversion, since its byte count may
      // differ from the space it takes.
      widths[c] = std::max(
          widths[c], stored(line, c) ? names.Columns(names.ForTerminal(cell))
                                     : cell.size());
      if (!stored(line, c)) least[c] = std::max(least[c], cell.size());
    }
  }
  // On a terminal the widest text column gives up a column at a time until
  // the line fits.
  if (destination.terminal_columns && !destination.wide) {
    const auto limit = static_cast<std::size_t>(*destination.terminal_columns);
    const auto total = [&] {
      // Six gaps of two blanks between the seven columns take 12 columns before any text.
      std::size_t sum = 2 * (kColumns - 1);
      for (std::size_t width : widths) sum += width;
      return sum;
    };
    while (total() > limit) {
      std::size_t widest = kColumns;
      for (const std::size_t c : {kRealName, kHandle, kA, kB}) {
        // On equal widths the leftmost column gives way first. If a line is nine columns too wide
        // and the names need 40 and 20, they end at 31 and 20.
        if (widths[c] > least[c] &&
            (widest == kColumns || widths[c] > widths[widest])) {
          widest = c;
        }
      }
      // Every column that may shrink has reached its floor, so the line stays wider than the
      // terminal; without this the loop would not end.
      if (widest == kColumns) break;
      --widths[widest];
    }
  }
  std::string text;
  const auto write = [&](const std::array<std::string, kColumns>& cells,
                         const Line* line) {
    std::string out;
    for (std::size_t c = 0; c < kColumns; ++c) {
      std::string cell = cells[c];
      // Headings come with a null `line` and are not converted or cut.
      if (line && stored(*line, c)) cell = names.ForTerminal(cell, widths[c]);
      const std::size_t used = names.Columns(cell);
      // The test keeps the unsigned difference from wrapping should a cell be wider than its
      // column.
      const std::string padding(widths[c] > used ? widths[c] - used : 0, ' ');
      if (c > 0) out += "  ";
      // Record numbers are aligned to the right, everything else to the left.
      out += c == 1 ? padding + cell : cell + padding;
    }
    // Removes the padding at the end of a line. For a line of blanks only, npos + 1 is 0, and the
    // whole line is erased.
    out.erase(out.find_last_not_of(' ') + 1);
    text += out + '\n';
  };
  std::array<std::string, kColumns> heading;
  std::copy(std::begin(kHeadings), std::end(kHeadings), heading.begin());
  write(heading, nullptr);
  for (const Line& line : lines) write(line.cells, &line);
  console.WriteUnconverted(text);
}

Json SummaryJson(const Comparison& comparison) {
  // The ordered JSON type keeps the order of insertion, so the figures come out as the table above
  // lists them.
  Json summary;
  for (const DiffFigure& figure : kDiffFigures) {
    summary[figure.name] = comparison.figures.*figure.value;
  }
  summary["biographies_compared"] = comparison.figures.biographies_compared;
  summary["same"] = comparison.Same();
  return summary;
}

}  // namespace

// Each 64-bit half is put together from two draws of the random device. A fresh key makes hashes
// from separate calls incomparable, so one key has to serve both copies.
ResponseKey NewResponseKey() {
  std::random_device device;
  ResponseKey key{};
  for (std::uint64_t& half : key) {
    half = (std::uint64_t{device()} << 32) ^ device();
  }
  return key;
}

Result<BoardCopy> ReadBoardCopy(DataSet& set, const CalendarDate& today,
                                const ResponseKey& key) {
  BoardCopy copy;
  copy.index_records = set.IndexRecords();
  copy.response_records = set.ResponseRecords();
  // When this is false the response file is not read and the users get no answers; Compare then
  // leaves the biographies out for both copies.
  copy.biographies = set.index && set.responses &&
                     copy.response_records <= kMostComparedResponses;
  std::vector<std::uint64_t> hashes;
  if (copy.biographies) {
    // Responses are hashed before the users are visited, because the answers below look up their
    // hash by response number.
    hashes.reserve(copy.response_records);
    BioResponseRecord response;
    const auto hash = [&](std::uint64_t) {
      hashes.push_back(ResponseHash(key, response.bytes));
      return Status::Ok();
    };
    if (Status read =
            VisitRecords(*set.responses, kBioResponseFileName,
                         copy.response_records * BioResponseRecord::kSize,
                         response.bytes, hash);
        !read.ok()) {
      return read;
    }
  }
  Status read = VisitUsers(set, [&](std::uint64_t n, const UserRecord& record,
                                    const BioIndexRecord& index) {
    // Pushed for blank records too, before the early return, so that the position equals the
    // record number. `users` has no such rule, and its elements carry their number in `record`.
    copy.blank.push_back(record.IsBlank());
    if (record.IsBlank()) return;
    CopiedUser user;
    static_cast<UserRow&>(user) = MakeUserRow(n, record, today);
    user.status_text = record.StatusText();
    user.status_bits = record.StatusBits();
    if (copy.biographies) {
      for (std::size_t k = 0; k < BioIndexRecord::kEntries; ++k) {
        const ResponseRef entry = index.Entry(k);
        // An entry of 0 is empty and is left out. Other entries are kept even if they refer to
        // nothing, with `response` unset.
        if (entry == 0) continue;
        CopiedUser::Answer answer;
        answer.place = static_cast<std::uint8_t>(k);
        answer.entry = entry;
        if (const std::optional<std::uint64_t> response =
                ReferredResponse(entry, copy.response_records)) {
          // The number is within `hashes`, since ReferredResponse was given the count of records
          // that were hashed.
          answer.response = hashes[*response];
        }
        user.answers.push_back(answer);
      }
    }
    copy.users.push_back(std::move(user));
  });
  if (!read.ok()) return read;
  return copy;
}

// Lists the differences in three runs: users only in A, then users only in B, then changed fields,
// each in the record order of its copy, with changes following A.
Comparison Compare(const BoardCopy& a, const BoardCopy& b) {
  Comparison comparison;
  DiffFigures& figures = comparison.figures;
  figures.users_a = a.users.size();
  figures.users_b = b.users.size();
  figures.user_records_a = a.blank.size();
  figures.user_records_b = b.blank.size();
  figures.index_records_a = a.index_records;
  figures.index_records_b = b.index_records;
  figures.response_records_a = a.response_records;
  figures.response_records_b = b.response_records;
  figures.biographies_compared = a.biographies && b.biographies;

  // Each name pair's users in record order, in A and in B.
  std::map<std::string,
           std::pair<std::vector<std::size_t>, std::vector<std::size_t>>>
      groups;
  for (std::size_t i = 0; i < a.users.size(); ++i) {
    groups[UserKey(a.users[i])].first.push_back(i);
  }
  for (std::size_t i = 0; i < b.users.size(); ++i) {
    groups[UserKey(b.users[i])].second.push_back(i);
  }
  // For each user of A, the position of its partner in B's `users`; unset means it has none.
  // PairEquals uses a user at most once, so no two entries name the same partner.
  std::vector<std::optional<std::size_t>> partner(a.users.size());
  std::vector<bool> matched_in_b(b.users.size());
  for (const auto& [key, group] : groups) {
    for (const auto& [i, j] : PairEquals(a, group.first, b, group.second,
                                         figures.biographies_compared)) {
      partner[i] = j;
      matched_in_b[j] = true;
    }
  }
  const auto lone = [](const CopiedUser& user, Difference::Kind kind,
                       bool in_a) {
    Difference d;
    d.kind = kind;
    (in_a ? d.record_a : d.record_b) = user.record;
    d.real_name = user.real_name;
    d.handle = user.handle;
    return d;
  };
  for (std::size_t i = 0; i < a.users.size(); ++i) {
    if (partner[i]) continue;
    const CopiedUser& user = a.users[i];
    // Blanked in place where B's record of the same number is blank, as
    // DELETE and PURGE leave it; otherwise gone from the file.
    const bool blanked = user.record < b.blank.size() && b.blank[user.record];
    comparison.differences.push_back(lone(
        user, blanked ? Difference::kBlanked : Difference::kRemoved, true));
    ++figures.only_in_a;
    if (blanked) ++figures.blanked_in_place;
  }
  for (std::size_t i = 0; i < b.users.size(); ++i) {
    if (matched_in_b[i]) continue;
    comparison.differences.push_back(lone(b.users[i], Difference::kNew, false));
    ++figures.only_in_b;
  }
  for (std::size_t i = 0; i < a.users.size(); ++i) {
    if (partner[i]) {
      AddChanges(a.users[i], b.users[*partner[i]], figures.biographies_compared,
                 comparison);
    }
  }
  return comparison;
}

void WriteDiff(Console& console, Format format, const NameText& names,
               const Destination& destination, const Comparison& comparison,
               bool brief) {
  const Shown shown{names, destination, format};
  switch (format) {
    case Format::kTable: {
      // Equal copies and the brief form get the summary alone.
      if (!brief && !comparison.Same()) {
        WriteTable(console, names, destination, comparison);
        console.WriteUnconverted("\n");
      }
      // Wraps at the width of the terminal, or at 80 columns where there is none.
      const std::size_t columns =
          static_cast<std::size_t>(destination.terminal_columns.value_or(80));
      console.WriteUnconverted(WrapLines(Summary(comparison), columns));
      return;
    }
    case Format::kCsv: {
      std::string text;
      if (brief) {
        text = "figure,value\r\n";
        for (const DiffFigure& figure : kDiffFigures) {
          text += std::string(figure.name) + ',' +
                  std::to_string(comparison.figures.*figure.value) + "\r\n";
        }
        text += std::string("biographies_compared,") +
                (comparison.figures.biographies_compared ? "true" : "false") +
                "\r\n";
        text += std::string("same,") + (comparison.Same() ? "true" : "false") +
                "\r\n";
      } else {
        text = "change,record_a,record_b,real_name,handle,field,a,b\r\n";
        for (const Difference& d : comparison.differences) {
          // Only values marked as stored text need converting; the others were made by this code
          // from numbers, dates and fixed words.
          const auto value = [&](const std::string& v) {
            return CsvField(d.stored_text ? shown(v) : v);
          };
          text += std::string(KindWord(d.kind)) + ',' + RecordText(d.record_a) +
                  ',' + RecordText(d.record_b) + ',' +
                  CsvField(shown(d.real_name)) + ',' +
                  CsvField(shown(d.handle)) + ',' + d.field + ',' + value(d.a) +
                  ',' + value(d.b) + "\r\n";
        }
      }
      console.WriteUnconverted(text);
      return;
    }
    case Format::kJson: {
      Json document;
      document["summary"] = SummaryJson(comparison);
      if (!brief) {
        // Set to an empty array at once, so that equal copies give [] and the key is still
        // present.
        document["differences"] = Json::array();
        for (const Difference& d : comparison.differences) {
          Json entry;
          entry["change"] = KindWord(d.kind);
          entry["record_a"] = d.record_a ? Json(*d.record_a) : Json(nullptr);
          entry["record_b"] = d.record_b ? Json(*d.record_b) : Json(nullptr);
          entry["real_name"] = shown(d.real_name);
          entry["handle"] = shown(d.handle);
          // Users present in one copy only have no field or values, so these keys are left out for
          // them, while CSV keeps its columns.
          if (d.kind == Difference::kChanged) {
            entry["field"] = d.field;
            entry["a"] = d.stored_text ? shown(d.a) : d.a;
            entry["b"] = d.stored_text ? shown(d.b) : d.b;
          }
          document["differences"].push_back(entry);
        }
      }
      console.WriteUnconverted(Dumped(document, 2) + '\n');
      return;
    }
  }
}

}  // namespace qalmaint::info
