// qalinfo's listings in its three formats: aligned columns for a terminal,
// CSV (RFC 4180) and JSON.
#ifndef QALMAINT_INFO_REPORT_H_
#define QALMAINT_INFO_REPORT_H_

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "info/data_set.h"
#include "info/names.h"
#include "platform/env.h"
#include "rules/working_files.h"

namespace qalmaint::info {

enum class Format { kTable, kCsv, kJson };

// Where a report goes. On a terminal every format shows the names as the
// table does, so that no control byte stored in one reaches the screen; a
// pipe or a file gets the exact data.
struct Destination {
  std::optional<int> terminal_columns;  // nothing for a pipe or a file
  bool wide = false;                    // --wide: every column, names whole
};

// The rows of `qalinfo users` and `qalinfo purge`: a table with a heading
// line (nothing at all when there are no rows), a CSV header row and one
// row each, or one JSON array of objects. On a terminal the table fits its
// width: the record, the names, the security, the last date and the idle
// days, the names cut to fit, and the other columns too where the terminal
// has room for them beside the names.
void WriteUsers(Console& console, Format format, const NameText& names,
                const Destination& destination,
                const std::vector<UserRow>& rows);

// `qalinfo check`: every figure under its name, whether the set is
// consistent, the problems found, and the working files left over beside
// their data files.
void WriteCheck(Console& console, Format format, const CheckFigures& figures,
                const std::vector<LeftoverWorkingFile>& leftovers,
                const std::vector<std::string>& problems);

// A date as qalinfo writes it everywhere: 2026-12-25, the stored fields as
// they are, also where they make no date of the calendar.
std::string DateText(const CalendarDate& date);

// JSON text of `value`. The JSON writer leaves DEL as it is; it is a control
// byte like the others, and it can only stand inside a string, so it is
// escaped here.
std::string Dumped(const nlohmann::ordered_json& value, int indent = -1);

// A text field of a CSV row: quoted where RFC 4180 needs it, and where it
// begins with =, +, -, @, a tab or a carriage return, led by ' so that a
// spreadsheet takes it as text, not as a formula to run.
std::string CsvField(const std::string& text);

// Text for a terminal (or a pipe) of `columns` columns: each longer line is
// broken between words, never inside one, its further lines starting where
// its text after the first run of two blanks started (an option's
// description) or where the line's own text started.
std::string WrapLines(std::string_view text, std::size_t columns);

}  // namespace qalmaint::info

#endif  // QALMAINT_INFO_REPORT_H_
