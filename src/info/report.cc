#include "info/report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

namespace qalmaint::info {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<const char*, 9> kFieldNames = {
    "record",    "real_name", "handle",         "security", "last_entered",
    "idle_days", "zorbits",   "bio_filled_out", "responses"};
constexpr std::array<const char*, 9> kColumnHeadings = {
    "Record",    "Real name", "Handle", "Security", "Last entered",
    "Idle days", "Zorbits",   "Bio",    "Responses"};
// Numbers are aligned on the right, words on the left.
constexpr std::array<bool, 9> kAlignRight = {true, false, false, true, false,
                                             true, true,  false, true};

std::string Date(const CalendarDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month,
                date.day);
  return text;
}

// The JSON writer leaves DEL as it is; it is a control byte like the others,
// and it can only stand inside a string, so it is escaped here.
std::string Dumped(const Json& value, int indent = -1) {
  const std::string text =
      value.dump(indent, ' ', false, Json::error_handler_t::replace);
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\x7F') {
      escaped += "\\u007f";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void WriteTable(Env& env, const NameText& names,
                const std::vector<UserRow>& rows) {
  std::vector<std::array<std::string, 9>> cells;
  cells.reserve(rows.size() + 1);
  std::array<std::string, 9> heading;
  std::copy(kColumnHeadings.begin(), kColumnHeadings.end(), heading.begin());
  cells.push_back(heading);
  for (const UserRow& row : rows) {
    cells.push_back(
        {std::to_string(row.record), names.ForTerminal(row.real_name),
         names.ForTerminal(row.handle), std::to_string(row.security),
         Date(row.last_entered), std::to_string(row.idle_days),
         std::to_string(row.zorbits), row.bio_filled_out ? "yes" : "no",
         std::to_string(row.responses)});
  }
  std::array<std::size_t, 9> widths{};
  for (const auto& line : cells) {
    for (std::size_t c = 0; c < line.size(); ++c) {
      widths[c] = std::max(widths[c], names.Columns(line[c]));
    }
  }
  std::string text;
  for (const auto& line : cells) {
    std::string out;
    for (std::size_t c = 0; c < line.size(); ++c) {
      const std::string padding(widths[c] - names.Columns(line[c]), ' ');
      if (c > 0) out += "  ";
      out += kAlignRight[c] ? padding + line[c] : line[c] + padding;
    }
    out.erase(out.find_last_not_of(' ') + 1);
    text += out;
    text += '\n';
  }
  env.WriteUnconverted(text);
}

void WriteCsv(Env& env, const NameText& names,
              const std::vector<UserRow>& rows) {
  std::string text;
  for (std::size_t c = 0; c < kFieldNames.size(); ++c) {
    if (c > 0) text += ',';
    text += kFieldNames[c];
  }
  text += "\r\n";
  for (const UserRow& row : rows) {
    text += std::to_string(row.record) + ',' +
            CsvField(names.ForCsv(row.real_name)) + ',' +
            CsvField(names.ForCsv(row.handle)) + ',' +
            std::to_string(row.security) + ',' + Date(row.last_entered) + ',' +
            std::to_string(row.idle_days) + ',' + std::to_string(row.zorbits) +
            ',' + (row.bio_filled_out ? "true" : "false") + ',' +
            std::to_string(row.responses) + "\r\n";
    // Written in pieces, so that a long listing does not pile up.
    if (text.size() > 65536) {
      env.WriteUnconverted(text);
      text.clear();
    }
  }
  env.WriteUnconverted(text);
}

void WriteJson(Env& env, const NameText& names,
               const std::vector<UserRow>& rows) {
  if (rows.empty()) {
    env.WriteUnconverted("[]\n");
    return;
  }
  // One user to a line: the document stays readable and is written as it
  // goes instead of being built whole.
  std::string text = "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const UserRow& row = rows[i];
    Json object;
    object["record"] = row.record;
    object["real_name"] = names.ForJson(row.real_name);
    object["handle"] = names.ForJson(row.handle);
    object["security"] = row.security;
    object["last_entered"] = Date(row.last_entered);
    object["idle_days"] = row.idle_days;
    object["zorbits"] = row.zorbits;
    object["bio_filled_out"] = row.bio_filled_out;
    object["responses"] = row.responses;
    text += "  " + Dumped(object);
    text += i + 1 < rows.size() ? ",\n" : "\n";
    if (text.size() > 65536) {
      env.WriteUnconverted(text);
      text.clear();
    }
  }
  text += "]\n";
  env.WriteUnconverted(text);
}

}  // namespace

void WriteUsers(Env& env, Format format, const NameText& names,
                const std::vector<UserRow>& rows) {
  switch (format) {
    case Format::kTable:
      if (!rows.empty()) WriteTable(env, names, rows);
      return;
    case Format::kCsv:
      WriteCsv(env, names, rows);
      return;
    case Format::kJson:
      WriteJson(env, names, rows);
      return;
  }
}

void WriteCheck(Env& env, Format format, const CheckFigures& figures,
                const std::vector<std::string>& problems) {
  switch (format) {
    case Format::kTable: {
      std::size_t label_width = 0;
      std::size_t value_width = 0;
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
      if (problems.empty()) {
        text += "The files are consistent.\n";
      } else {
        text += "Problems:\n";
        for (const std::string& problem : problems) {
          text += "  " + problem + '\n';
        }
      }
      env.WriteUnconverted(text);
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
      env.WriteUnconverted(text);
      return;
    }
    case Format::kJson: {
      Json document;
      for (const Figure& figure : kCheckFigures) {
        document[figure.name] = figures.*figure.value;
      }
      document["consistent"] = problems.empty();
      document["problems"] = problems;
      env.WriteUnconverted(Dumped(document, 2) + '\n');
      return;
    }
  }
}

}  // namespace qalmaint::info
