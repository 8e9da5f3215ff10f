/*
 * Sorts a board's live users into bands of idle days and writes the counts as a table with bars,
 * as CSV or as JSON. ReadIdleBands turns the --bands text into rising first days, CountIdle builds
 * the bands from them and fills every figure in one pass over the users, and WriteIdle hands the
 * result to one of three writers. The writers only read IdleFigures and work out shares and bar
 * lengths themselves. CountIdle relies on the order and range that ReadIdleBands enforces and does
 * not check them again.
 */
#include "info/idle.h"

#include <algorithm>
#include <charconv>

#include "records/day_number.h"
#include "rules/purge_rule.h"

namespace qalmaint::info {
namespace {

using Json = nlohmann::ordered_json;

// Counts the days given, not the bands: 32 days make 33 bands with the one that starts at day 0.
constexpr std::size_t kMostBands = 32;

// A share of `total` in tenths of a percent, rounded.
std::uint64_t Tenths(std::uint64_t part, std::uint64_t total) {
  // Adding half of the total rounds to the nearest tenth: 2 of 3 gives (2000 + 1) / 3 = 667, shown
  // as 66.7. Each share is rounded alone, so three equal bands add up to 99.9. With no users the
  // share is 0 instead of a division by zero.
  return total == 0 ? 0 : (part * 1000 + total / 2) / total;
}

std::string PercentText(std::uint64_t tenths) {
  return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10);
}

std::string BandText(const IdleBand& band) {
  if (!band.last) return std::to_string(band.first) + "+";
  return std::to_string(band.first) + "-" + std::to_string(*band.last);
}

// PURGE's own words for the options that the last column stands for.
std::string PurgeWords(const IdleFigures& figures) {
  std::string words = "qalmaint PURGE";
  if (figures.minimum_security) {
    words += " /S" + std::to_string(*figures.minimum_security);
  }
  return words + " /Dn";
}

// A bar of `eighths` eighths of a column: whole blocks and one partial
// block under UTF-8, whole #s otherwise.
std::string Bar(std::uint64_t eighths, bool blocks) {
  // Entry 0 is empty, so a bar of whole columns gets no partial block: 19 eighths are two full
  // blocks and the one of three eighths, 16 just two full ones.
  static constexpr const char* kPartial[8] = {"",  "▏", "▎", "▍",
                                              "▌", "▋", "▊", "▉"};
  // Rounds to the nearest column, so 1 to 3 eighths give no # at all.
  if (!blocks) return std::string((eighths + 4) / 8, '#');
  std::string bar;
  for (std::uint64_t i = 0; i < eighths / 8; ++i) bar += "█";
  return bar + kPartial[eighths % 8];
}

void WriteTable(Console& console, const IdleFigures& figures,
                std::size_t columns, bool blocks) {
  const bool limit_given = figures.minimum_security.has_value();
  // All cells are made as text first, since a column's width depends on every row. Row 0 is the
  // heading, so the band of row n is bands[n - 1].
  std::vector<std::vector<std::string>> cells;
  std::vector<std::string> heading = {"Idle days", "Users", "Share"};
  if (limit_given) {
    heading.push_back("Under /S" + std::to_string(*figures.minimum_security));
  }
  heading.push_back("PURGE takes");
  cells.push_back(heading);
  for (const IdleBand& band : figures.bands) {
    std::vector<std::string> row = {
        BandText(band), std::to_string(band.users),
        PercentText(Tenths(band.users, figures.users)) + "%"};
    // Must follow the same condition as the heading: the widths are sized by the heading, and a
    // longer row would index past them.
    if (limit_given) row.push_back(std::to_string(band.under_limit));
    row.push_back(std::to_string(band.purge_takes));
    cells.push_back(row);
  }
  std::vector<std::size_t> widths(heading.size());
  for (const auto& row : cells) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      // Bytes serve as columns here because these cells hold ASCII alone; text outside ASCII would
      // misalign the table.
      widths[c] = std::max(widths[c], row[c].size());
    }
  }
  // Two spaces a column cover the gaps between columns and the one before the bar. Where the
  // columns alone fill the line, the bars get no room and are left out, but the figures are never
  // cut.
  std::size_t used = 0;
  for (std::size_t width : widths) used += width + 2;
  // The bar of the largest band fills the rest of the line.
  const std::size_t bar_columns = columns > used ? columns - used : 0;
  std::uint64_t largest = 0;
  for (const IdleBand& band : figures.bands) {
    largest = std::max(largest, band.users);
  }

  std::string text;
  for (std::size_t line = 0; line < cells.size(); ++line) {
    std::string out;
    for (std::size_t c = 0; c < cells[line].size(); ++c) {
      const std::string& cell = cells[line][c];
      const std::string padding(widths[c] - cell.size(), ' ');
      if (c > 0) out += "  ";
      // The band on the left, the numbers on the right.
      out += c == 0 ? cell + padding : padding + cell;
    }
    // The heading has no bar, and without live users the largest band is 0 and must not divide.
    if (line > 0 && largest > 0) {
      const std::uint64_t users = figures.bands[line - 1].users;
      // Multiplied before dividing to keep the fraction: 10 users against a largest band of 40,
      // with 30 columns, give 10 * 30 * 8 / 40 = 60 eighths, seven and a half columns.
      const std::uint64_t eighths = users * bar_columns * 8 / largest;
      if (eighths > 0) out += "  " + Bar(eighths, blocks);
    }
    // A # bar that rounds to nothing leaves its two leading spaces, which go here.
    out.erase(out.find_last_not_of(' ') + 1);
    text += out + '\n';
  }

  std::string notes = "\nPURGE takes: whom " + PurgeWords(figures) +
                      " would delete today, n the band's first day "
                      "(security < " +
                      std::to_string(figures.security_limit) + ").\n";
  notes += "Users: " + std::to_string(figures.users) +
           "; blank records: " + std::to_string(figures.blank_records) + ".\n";
  // CountIdle sets both at the first live user, so they are missing only when there is none.
  if (figures.newest && figures.oldest) {
    notes += "Last entered: the newest " + DateText(*figures.newest) +
             ", the oldest " + DateText(*figures.oldest) + ".\n";
  }
  if (figures.dated_after_today != 0) {
    notes += std::to_string(figures.dated_after_today) +
             (figures.dated_after_today == 1 ? " user last entered"
                                             : " users last entered") +
             " after today (" + DateText(figures.today) +
             "): the clock or the data is wrong. PURGE counts " +
             (figures.dated_after_today == 1 ? "that user" : "them") +
             " idle 0 days.\n";
  }
  // Only the notes are wrapped; wrapping the rows would break their alignment.
  console.WriteUnconverted(text + WrapLines(notes, columns));
}

void WriteCsv(Console& console, const IdleFigures& figures) {
  // One figure a row: a band's figures with its first and last day, the
  // others with neither.
  std::string text = "figure,first_day,last_day,value\r\n";
  // Joins the fields without quoting, so a value holding a comma, a quote or a line break must not
  // be passed.
  const auto add = [&text](const std::string& figure, const std::string& first,
                           const std::string& last, const std::string& value) {
    text += figure + ',' + first + ',' + last + ',' + value + "\r\n";
  };
  for (const IdleBand& band : figures.bands) {
    const std::string first = std::to_string(band.first);
    const std::string last = band.last ? std::to_string(*band.last) : "";
    add("users", first, last, std::to_string(band.users));
    add("share_percent", first, last,
        PercentText(Tenths(band.users, figures.users)));
    // Written without /S too, where the table drops the column, so every band has the same four
    // rows.
    add("under_limit", first, last, std::to_string(band.under_limit));
    add("purge_takes", first, last, std::to_string(band.purge_takes));
  }
  add("today", "", "", DateText(figures.today));
  add("minimum_security", "", "",
      figures.minimum_security ? std::to_string(*figures.minimum_security)
                               : "");
  add("security_limit", "", "", std::to_string(figures.security_limit));
  add("live_users", "", "", std::to_string(figures.users));
  add("blank_records", "", "", std::to_string(figures.blank_records));
  add("newest_last_entered", "", "",
      figures.newest ? DateText(*figures.newest) : "");
  add("oldest_last_entered", "", "",
      figures.oldest ? DateText(*figures.oldest) : "");
  add("dated_after_today", "", "", std::to_string(figures.dated_after_today));
  console.WriteUnconverted(text);
}

void WriteJson(Console& console, const IdleFigures& figures) {
  // An ordered object: the keys come out in the order they are assigned below.
  Json document;
  document["today"] = DateText(figures.today);
  if (figures.minimum_security) {
    document["minimum_security"] = *figures.minimum_security;
  } else {
    document["minimum_security"] = nullptr;
  }
  document["security_limit"] = figures.security_limit;
  document["bands"] = Json::array();
  for (const IdleBand& band : figures.bands) {
    Json entry;
    entry["first_day"] = band.first;
    if (band.last) {
      entry["last_day"] = *band.last;
    } else {
      entry["last_day"] = nullptr;
    }
    entry["users"] = band.users;
    // Divides the rounded tenths, so that JSON gives the same share as the table and CSV.
    entry["share_percent"] =
        static_cast<double>(Tenths(band.users, figures.users)) / 10;
    entry["under_limit"] = band.under_limit;
    entry["purge_takes"] = band.purge_takes;
    document["bands"].push_back(entry);
  }
  document["live_users"] = figures.users;
  document["blank_records"] = figures.blank_records;
  // Both branches are made Json, since the conditional needs one type for a text and a null.
  const auto date = [](const std::optional<CalendarDate>& date) {
    return date ? Json(DateText(*date)) : Json(nullptr);
  };
  document["newest_last_entered"] = date(figures.newest);
  document["oldest_last_entered"] = date(figures.oldest);
  document["dated_after_today"] = figures.dated_after_today;
  console.WriteUnconverted(Dumped(document, 2) + '\n');
}

}  // namespace

Result<std::vector<std::uint16_t>> ReadIdleBands(std::string_view text) {
  std::vector<std::uint16_t> starts;
  std::size_t at = 0;
  for (;;) {
    // Without a further comma the piece runs to the end of the text, and that end stops the loop
    // below. After "30," one more, empty piece is read and refused.
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view piece = text.substr(at, comma - at);
    // Wider than the 16 bits stored, so that 65536 is read whole and refused by the range check; a
    // number too large even for this comes back as an error in `result`.
    unsigned value = 0;
    const auto [end, result] =
        std::from_chars(piece.data(), piece.data() + piece.size(), value);
    const bool digits =
        !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) {
          return c >= '0' && c <= '9';
        });
    if (!digits || result != std::errc() ||
        end != piece.data() + piece.size() || value < 1 || value > 65535) {
      return Status::Failure(
          "--bands takes days from 1 to 65535 parted by commas, such as "
          "30,90,180");
    }
    // Equal or falling days would give a band that ends before it starts, since CountIdle ends
    // each band the day before the next begins.
    if (!starts.empty() && value <= starts.back()) {
      return Status::Failure(
          "--bands: each day must be greater than the one before it");
    }
    starts.push_back(static_cast<std::uint16_t>(value));
    if (starts.size() > kMostBands) {
      return Status::Failure("--bands: at most " + std::to_string(kMostBands) +
                             " days");
    }
    if (comma == text.size()) break;
    at = comma + 1;
  }
  return starts;
}

Result<IdleFigures> CountIdle(DataSet& set, const CalendarDate& today,
                              const std::vector<std::uint16_t>& band_starts,
                              std::uint16_t minimum_security) {
  IdleFigures figures;
  figures.today = today;
  if (minimum_security != 0) figures.minimum_security = minimum_security;
  figures.security_limit = PurgeSecurityLimit(minimum_security);
  // The band from day 0 is always there, which gives back() an element and every user a band.
  // Starts of 30 and 90 make 0-29, 30-89 and 90+.
  figures.bands.push_back(IdleBand{});
  for (const std::uint16_t start : band_starts) {
    figures.bands.back().last = static_cast<std::uint16_t>(start - 1);
    figures.bands.push_back(IdleBand{start, std::nullopt});
  }
  const DayNumber today_number = DayNumberOf(today);
  // These zeros are never compared: the optional dates tell whether a day has been seen yet.
  DayNumber newest = 0;
  DayNumber oldest = 0;
  const Status read = VisitUsers(
      set, [&](std::uint64_t, const UserRecord& record, const BioIndexRecord&) {
        // Blank records leave before any other figure, so the shares and dates cover live users
        // alone.
        if (record.IsBlank()) {
          ++figures.blank_records;
          return;
        }
        const CalendarDate last_entered = record.LastEntered();
        const std::uint16_t idle = IdleDaysBetween(last_entered, today);
        // Searches down from the open band: with first days 0, 30 and 90, 45 idle days stop at 30.
        // It ends at the latest at the first band, whose first day is 0.
        std::size_t band = figures.bands.size() - 1;
        while (idle < figures.bands[band].first) --band;
        ++figures.bands[band].users;
        // PURGE's own rule, with the band's first day as its /D.
        for (std::size_t b = 0; b < figures.bands.size(); ++b) {
          if (PurgeSelects(record, minimum_security, figures.bands[b].first,
                           today)) {
            ++figures.bands[b].purge_takes;
            // In the user's own band the idle days already reach the first day, so only the
            // security decides. A user idle 45 days and under the limit counts in purge_takes for
            // 0 and 30, but in under_limit for 30 alone.
            if (b == band) ++figures.bands[b].under_limit;
          }
        }
        const DayNumber day = DayNumberOf(last_entered);
        if (day > today_number) ++figures.dated_after_today;
        // Strict comparisons, so of several users on the same day the first one read supplies the
        // date.
        if (!figures.newest || day > newest) {
          newest = day;
          figures.newest = last_entered;
        }
        if (!figures.oldest || day < oldest) {
          oldest = day;
          figures.oldest = last_entered;
        }
        ++figures.users;
      });
  // A read that fails midway drops the partial counts.
  if (!read.ok()) return read;
  return figures;
}

// The width and the block choice matter to the table alone. The switch has no default, so a new
// format writes nothing until it has a case here.
void WriteIdle(Console& console, Format format, const IdleFigures& figures,
               std::size_t columns, bool blocks) {
  switch (format) {
    case Format::kTable:
      WriteTable(console, figures, columns, blocks);
      return;
    case Format::kCsv:
      WriteCsv(console, figures);
      return;
    case Format::kJson:
      WriteJson(console, figures);
      return;
  }
}

}  // namespace qalmaint::info
