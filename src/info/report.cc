/*
 * Renders the users listing and the check report as a table, CSV or JSON, and wraps long text to a
 * width. WriteUsers and WriteCheck pick the format; the text is gathered in a string and handed to
 * the console, in pieces for long CSV and JSON listings and whole otherwise. Whether
 * destination.terminal_columns holds a value decides both the form of the names and whether a
 * table is fitted to a width. NameText makes a name's text first, then CsvField or Dumped adds the
 * escaping its format needs. Nothing is kept between calls.
 */
#include "info/report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace qalmaint::info {
namespace {

using Json = nlohmann::ordered_json;

// The CSV header row. kColumnHeadings, kAlignRight and the cells in WriteTable match it by
// position, and WriteCsv and WriteJson spell the same order out again, so a new column has to go
// in at the same place in all of them.
constexpr std::array<const char*, 9> kFieldNames = {
    "record",    "real_name", "handle",         "security", "last_entered",
    "idle_days", "zorbits",   "bio_filled_out", "responses"};
constexpr std::array<const char*, 9> kColumnHeadings = {
    "Record",    "Real name", "Handle", "Security", "Last entered",
    "Idle days", "Zorbits",   "Bio",    "Responses"};
// Numbers are aligned on the right, words on the left.
constexpr std::array<bool, 9> kAlignRight = {true, false, false, true, false,
                                             true, true,  false, true};

}  // namespace

std::string DateText(const CalendarDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month,
                date.day);
  return text;
}

std::string Dumped(const Json& value, int indent) {
  // ensure_ascii is false, so UTF-8 stays as it is. The replace handler puts U+FFFD for invalid
  // UTF-8, where the default one would throw.
  const std::string text =
      value.dump(indent, ' ', false, Json::error_handler_t::replace);
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // Testing byte by byte is enough: the bytes of a multibyte UTF-8 character all have the high
    // bit set, so 7F is never part of one.
    if (c == '\x7F') {
      escaped += "\\u007f";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string CsvField(const std::string& text) {
  // A spreadsheet runs a field that begins with one of these as a formula
  // (=HYPERLINK(...) in a user's name): a leading ' makes it text.
  const bool formula_like =
      !text.empty() &&
      std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
  // The ' goes in before the test for quoting, so it ends up inside the quotes: =1,2 becomes '=1,2
  // and then "'=1,2".
  const std::string field = formula_like ? "'" + text : text;
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

namespace {

// The caller picks the text for a missing count: - in the table, an empty field in CSV. WriteJson
// writes null itself.
std::string Responses(const UserRow& row, const char* unknown) {
  return row.responses ? std::to_string(*row.responses) : unknown;
}

// The columns a sysop needs, and the rest, which a table on a terminal
// shows only where there is room for them.
constexpr std::size_t kNeededColumns = 6;
constexpr std::size_t kRealNameColumn = 1;
constexpr std::size_t kHandleColumn = 2;
// The room the two names must keep at the least before the other columns
// are shown beside them.
constexpr std::size_t kNameRoom = 30;

void WriteTable(Console& console, const NameText& names,
                const Destination& destination,
                const std::vector<UserRow>& rows) {
  std::vector<std::array<std::string, 9>> cells;
  cells.reserve(rows.size() + 1);
  std::array<std::string, 9> heading;
  std::copy(kColumnHeadings.begin(), kColumnHeadings.end(), heading.begin());
  cells.push_back(heading);
  for (const UserRow& row : rows) {
    // The names as stored, shown (and cut) when the widths are known.
    cells.push_back({std::to_string(row.record), row.real_name, row.handle,
                     std::to_string(row.security), DateText(row.last_entered),
                     std::to_string(row.idle_days), std::to_string(row.zorbits),
                     row.bio_filled_out ? "yes" : "no", Responses(row, "-")});
  }
  const auto columns_of = [&](std::size_t line, std::size_t c) {
    const bool name = line > 0 && (c == kRealNameColumn || c == kHandleColumn);
    return name ? names.Columns(names.ForTerminal(cells[line][c]))
                : names.Columns(cells[line][c]);
  };
  std::array<std::size_t, 9> widths{};
  for (std::size_t line = 0; line < cells.size(); ++line) {
    for (std::size_t c = 0; c < widths.size(); ++c) {
      widths[c] = std::max(widths[c], columns_of(line, c));
    }
  }
  const auto line_width = [&](std::size_t shown) {
    std::size_t total = 2 * (shown - 1);
    for (std::size_t c = 0; c < shown; ++c) total += widths[c];
    return total;
  };

  // A pipe, a file and --wide get every column with the names whole; a
  // terminal gets what fits its width.
  std::size_t shown = widths.size();
  if (destination.terminal_columns && !destination.wide) {
    const auto limit = static_cast<std::size_t>(*destination.terminal_columns);
    const std::size_t names_width =
        widths[kRealNameColumn] + widths[kHandleColumn];
    const std::size_t beside_names = line_width(shown) - names_width;
    // All nine columns need a terminal wider than 80 and space for the names, counted as at most
    // kNameRoom. With 60 columns beside names 25 and 15 wide and a limit of 95, 60 + 30 = 90 fits,
    // so all nine stay.
    if (limit <= 80 ||
        beside_names + std::min(names_width, kNameRoom) > limit) {
      shown = kNeededColumns;
    }
    // The longer name gives up a column at a time, the handle first where
    // they are as long, neither below its heading's width.
    const std::size_t room = limit > line_width(shown) - names_width
                                 ? limit - (line_width(shown) - names_width)
                                 : 0;
    std::size_t& real_name = widths[kRealNameColumn];
    std::size_t& handle = widths[kHandleColumn];
    const std::size_t real_name_least =
        std::string_view(kColumnHeadings[kRealNameColumn]).size();
    const std::size_t handle_least =
        std::string_view(kColumnHeadings[kHandleColumn]).size();
    while (real_name + handle > room &&
           (real_name > real_name_least || handle > handle_least)) {
      // Names of 25 and 15 with a room of 35 end at 20 and 15; two names of 20 with a room of 37
      // end at 19 and 18. A column at its least width is passed over, and the loop condition makes
      // sure that the other one can then give way.
      if ((real_name > handle || handle == handle_least) &&
          real_name > real_name_least) {
        --real_name;
      } else {
        --handle;
      }
    }
  }

  std::string text;
  for (std::size_t line = 0; line < cells.size(); ++line) {
    std::string out;
    for (std::size_t c = 0; c < shown; ++c) {
      std::string cell = cells[line][c];
      if (line > 0 && (c == kRealNameColumn || c == kHandleColumn)) {
        // Cuts the name to its column, so that the subtraction for the padding below cannot go
        // under zero.
        cell = names.ForTerminal(cell, widths[c]);
      }
      const std::string padding(widths[c] - names.Columns(cell), ' ');
      if (c > 0) out += "  ";
      out += kAlignRight[c] ? padding + cell : cell + padding;
    }
    out.erase(out.find_last_not_of(' ') + 1);
    text += out;
    text += '\n';
  }
  console.WriteUnconverted(text);
}

void WriteCsv(Console& console, const NameText& names,
              const Destination& destination,
              const std::vector<UserRow>& rows) {
  const auto name = [&](const std::string& stored) {
    return CsvField(destination.terminal_columns ? names.ForTerminal(stored)
                                                 : names.ForCsv(stored));
  };
  std::string text;
  for (std::size_t c = 0; c < kFieldNames.size(); ++c) {
    if (c > 0) text += ',';
    text += kFieldNames[c];
  }
  text += "\r\n";
  for (const UserRow& row : rows) {
    text += std::to_string(row.record) + ',' + name(row.real_name) + ',' +
            name(row.handle) + ',' + std::to_string(row.security) + ',' +
            DateText(row.last_entered) + ',' + std::to_string(row.idle_days) +
            ',' + std::to_string(row.zorbits) + ',' +
            (row.bio_filled_out ? "true" : "false") + ',' + Responses(row, "") +
            "\r\n";
    // Written in pieces, so that a long listing does not pile up.
    if (text.size() > 65536) {
      console.WriteUnconverted(text);
      text.clear();
    }
  }
  console.WriteUnconverted(text);
}

void WriteJson(Console& console, const NameText& names,
               const Destination& destination,
               const std::vector<UserRow>& rows) {
  if (rows.empty()) {
    console.WriteUnconverted("[]\n");
    return;
  }
  const auto name = [&](const std::string& stored) {
    return destination.terminal_columns ? names.ForTerminal(stored)
                                        : names.ForJson(stored);
  };
  // One user to a line: the document stays readable and is written as it
  // goes instead of being built whole.
  std::string text = "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const UserRow& row = rows[i];
    Json object;
    object["record"] = row.record;
    object["real_name"] = name(row.real_name);
    object["handle"] = name(row.handle);
    object["security"] = row.security;
    object["last_entered"] = DateText(row.last_entered);
    object["idle_days"] = row.idle_days;
    object["zorbits"] = row.zorbits;
    object["bio_filled_out"] = row.bio_filled_out;
    if (row.responses) {
      object["responses"] = *row.responses;
    } else {
      object["responses"] = nullptr;
    }
    text += "  " + Dumped(object);
    // The comma is added together with its object, before the buffer may be cleared, so a write
    // never separates the two and only the last object goes without.
    text += i + 1 < rows.size() ? ",\n" : "\n";
    if (text.size() > 65536) {
      console.WriteUnconverted(text);
      text.clear();
    }
  }
  text += "]\n";
  console.WriteUnconverted(text);
}

}  // namespace

void WriteUsers(Console& console, Format format, const NameText& names,
                const Destination& destination,
                const std::vector<UserRow>& rows) {
  switch (format) {
    case Format::kTable:
      if (!rows.empty()) WriteTable(console, names, destination, rows);
      return;
    case Format::kCsv:
      WriteCsv(console, names, destination, rows);
      return;
    case Format::kJson:
      WriteJson(console, names, destination, rows);
      return;
  }
}

namespace {

// "USERS.NEW: 8192 bytes, whole records: a finished copy, it seems".
std::string Leftover(const LeftoverWorkingFile& leftover) {
  // The comma after the byte count makes CsvField quote this text in a CSV row. The JSON report
  // gives the name, the size and the flag as separate fields instead.
  return leftover.name + ": " + std::to_string(leftover.size) + " bytes, " +
         (leftover.whole_records
              ? "whole records (a finished copy, it seems)"
              : "ends in a partial record (an unfinished copy)");
}

}  // namespace

void WriteCheck(Console& console, Format format, const CheckFigures& figures,
                const std::vector<LeftoverWorkingFile>& leftovers,
                const std::vector<std::string>& problems) {
  switch (format) {
    case Format::kTable: {
      std::size_t label_width = 0;
      std::size_t value_width = 0;
      // Each figure's value is a pointer to a member of CheckFigures, so the kCheckFigures table
      // alone decides which figures appear and in what order, in all three formats.
      for (const Figure& figure : kCheckFigures) {
        label_width =
            std::max(label_width, std::string_view(figure.label).size());
        value_width =
            std::max(value_width, std::to_string(figures.*figure.value).size());
      }
      std::string text;
      for (const Figure& figure : kCheckFigures) {
        const std::string value = std::to_string(figures.*figure.value);
        text += figure.label;
        text +=
            std::string(label_width - std::string_view(figure.label).size() +
                            2 + value_width - value.size(),
                        ' ');
        text += value + '\n';
      }
      text += '\n';
      // Advice is asked for only when there are no problems, and only this format prints it.
      if (problems.empty()) {
        text += "The files are consistent.\n";
        // The figures stay those of plain BIOPACK, which scripts count on.
        if (const std::optional<std::string> advice = BioPackAdvice(figures)) {
          text += *advice + '\n';
        }
      } else {
        text += "Problems:\n";
        for (const std::string& problem : problems) {
          text += "  " + problem + '\n';
        }
      }
      if (!leftovers.empty()) {
        text +=
            "\nLeft over beside their data files by a run that stopped "
            "before its replacement began (the next PACK or BIOPACK "
            "overwrites them):\n";
        for (const LeftoverWorkingFile& leftover : leftovers) {
          text += "  " + Leftover(leftover) + '\n';
        }
      }
      console.WriteUnconverted(text);
      return;
    }
    case Format::kCsv: {
      std::string text = "figure,value\r\n";
      for (const Figure& figure : kCheckFigures) {
        text += std::string(figure.name) + ',' +
                std::to_string(figures.*figure.value) + "\r\n";
      }
      text += std::string("consistent,") +
              (problems.empty() ? "true" : "false") + "\r\n";
      // Each problem in its words, one row each, as the JSON lists them.
      for (const std::string& problem : problems) {
        // The first field repeats for each problem, as leftover does below, so a reader must not
        // take it for a unique key.
        text += "problem," + CsvField(problem) + "\r\n";
      }
      for (const LeftoverWorkingFile& leftover : leftovers) {
        text += "leftover," + CsvField(Leftover(leftover)) + "\r\n";
      }
      console.WriteUnconverted(text);
      return;
    }
    case Format::kJson: {
      Json document;
      for (const Figure& figure : kCheckFigures) {
        document[figure.name] = figures.*figure.value;
      }
      document["consistent"] = problems.empty();
      document["problems"] = problems;
      // Made an array from the start: a default Json is null, and with no leftovers the report
      // would say null instead of [].
      Json left = Json::array();
      for (const LeftoverWorkingFile& leftover : leftovers) {
        left.push_back({{"name", leftover.name},
                        {"bytes", leftover.size},
                        {"whole_records", leftover.whole_records}});
      }
      document["leftover_working_files"] = left;
      console.WriteUnconverted(Dumped(document, 2) + '\n');
      return;
    }
  }
}

std::string WrapLines(std::string_view text, std::size_t columns) {
  // Columns count characters: a UTF-8 continuation byte takes none.
  const auto width = [](std::string_view piece) {
    std::size_t n = 0;
    for (char c : piece) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
  };
  std::string wrapped;
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    // Without a further newline npos is cut to the text's end and ended stays false, so the output
    // ends in a newline only if the input did.
    const std::size_t end = std::min(text.find('\n', line_start), text.size());
    const std::string_view line = text.substr(line_start, end - line_start);
    line_start = end + 1;
    const bool ended = end < text.size();
    // A line that fits keeps its runs of blanks; in a wrapped line the runs between words after
    // kept shrink to one blank.
    if (width(line) <= columns) {
      wrapped += line;
      if (ended) wrapped += '\n';
      continue;
    }
    // The first line keeps what stands before `kept` as it is; the further
    // lines start `indent` columns in.
    const std::size_t text_start =
        std::min(line.find_first_not_of(' '), line.size());
    std::size_t kept = text_start;
    std::size_t indent = text_start;
    // In a long line that begins "  --wide  every column", text_start is 2 and the description
    // starts at 10. At 40 columns 10 + 20 fits, so further lines start at 10. At 29 columns 30 is
    // too much: words are then wrapped from 2 on, and further lines start at 6.
    const std::size_t gap = line.find("  ", text_start);
    const std::size_t description =
        gap == std::string_view::npos ? gap : line.find_first_not_of(' ', gap);
    if (description != std::string_view::npos) {
      kept = indent = description;
      // Where an option's name leaves its description too little room, the
      // line is wrapped as plain words under a small indent.
      if (indent + 20 > columns) {
        kept = text_start;
        indent = text_start + 4;
      }
    }
    std::string out(line.substr(0, kept));
    std::size_t used = width(out);
    bool words = false;  // whether `out` holds a word after `kept`
    std::size_t at = kept;
    while (at < line.size()) {
      const std::size_t word_start = line.find_first_not_of(' ', at);
      if (word_start == std::string_view::npos) break;
      const std::size_t word_end =
          std::min(line.find(' ', word_start), line.size());
      const std::string_view word =
          line.substr(word_start, word_end - word_start);
      at = word_end;
      // The 1 is the blank before the word: at 22 columns, 18 used and a word of 4 make 23, so the
      // word moves down. The first word goes in however long it is; without the test of words, an
      // overlong one would leave a line of bare indent before it.
      if (words && used + 1 + width(word) > columns) {
        wrapped += out;
        wrapped += '\n';
        out.assign(indent, ' ');
        used = indent;
        words = false;
      }
      if (words) {
        out += ' ';
        ++used;
      }
      out += word;
      used += width(word);
      words = true;
    }
    wrapped += out;
    if (ended) wrapped += '\n';
  }
  return wrapped;
}

}  // namespace qalmaint::info
