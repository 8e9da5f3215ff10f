/*
 * Reads a configuration text into one FolderConfig per [folder] section. ReadConfig goes line by
 * line, strips comments and outer blanks, and either opens a section or sets one key in the
 * section opened last. The options of PURGE and PACK go through their own readers during this
 * pass, so a bad option is refused here and not when the command runs. The first fault ends the
 * reading: the result is then a single message led by the path, and the sections read so far are
 * dropped. PurgeLimit's methods turn a parsed max_purge into a number of users and into text.
 */
#include "nightly/config.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "rules/command_options.h"

namespace qalmaint::nightly {
namespace {

// A day: longer than any night may wait for a folder or a hook.
constexpr int kMostSeconds = 86400;
// Longer than any board's users stay away on a right clock.
constexpr int kMostSlackDays = 36500;
constexpr int kMostKeptNights = 3650;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  // A carriage return is dropped only at the end, so that lines ended by CR LF read like the
  // others.
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// The line without its comment: a '#' at its start or after a blank.
std::string_view WithoutComment(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    // "keep = 5 # nights" loses its comment, while run#1 stays whole. Quotes do not shield a #, so
    // a hook's command cannot hold one after a blank.
    if (line[i] == '#' && (i == 0 || IsBlank(line[i - 1]))) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Splits at blanks only. Quotes have no meaning here, so an option cannot hold a blank.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

// yes and no, and on, off, true and false as the same two, in any case.
std::optional<bool> YesOrNo(const std::string& value) {
  const std::string word = Lower(value);
  if (word == "yes" || word == "on" || word == "true") return true;
  if (word == "no" || word == "off" || word == "false") return false;
  return std::nullopt;
}

// Plain decimal digits up to `most`: nothing for anything else, -1 for a
// larger number, however many digits it has.
std::optional<int> Number(const std::string& value, int most) {
  if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return std::nullopt;
  }
  const std::size_t first = value.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  // Nine digits, leading zeros not counted, fit a 32-bit int, so stoi below cannot overflow;
  // longer numbers give -1 unread. With a most of 86400, 0086401 is read as 86401 and gives -1
  // too.
  if (value.size() - first > 9) return -1;
  const int n = std::stoi(value.substr(first));
  return n > most ? -1 : n;
}

std::string OrNothing(const std::string& value) {
  return value.empty() ? "nothing" : value;
}

// Why PURGE or PACK would not take the options, in qalmaint's own words.
std::optional<std::string> Refusal(bool purge,
                                   const std::vector<std::string>& words) {
  const std::vector<std::string_view> args(words.begin(), words.end());
  if (purge) {
    const auto read = ReadPurgeOptions(args);
    // A refusal has to be ruled out first: std::get for the options would throw while the variant
    // holds a RefusedOption.
    if (const auto* refused = std::get_if<RefusedOption>(&read)) {
      return refused->Message();
    }
    if (std::get<PurgeOptions>(read).RunsNothing()) {
      return std::string(kPurgeNeedsALimit);
    }
    return std::nullopt;
  }
  const auto read = ReadPackOptions(args);
  if (const auto* refused = std::get_if<RefusedOption>(&read)) {
    return refused->Message();
  }
  // PACK passes over a word it does not know; here such a word is a slip
  // (pack = off, pack = maybe) that would run PACK every night.
  const PackOptions& options = std::get<PackOptions>(read);
  // Counts the kinds of option that were taken. RESETBIO with maybe gives 1 for 2 words and is
  // refused, and so is RESETBIO written twice.
  const std::size_t taken = (options.reset_bio ? 1 : 0) +
                            (options.zorbit_total ? 1 : 0) +
                            (options.clear_status ? 1 : 0);
  if (taken < words.size()) {
    return "PACK's options are RESETBIO, CDSET=x and CLEARSTATUS, and pack "
           "is yes or no (on, off, true, false), so PACK would run every "
           "night with a word it passes over";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> PurgeLimit::Of(std::uint64_t live_users) const {
  // Tested before value, here and in Shown, because ReadConfig sets no value when the limit is
  // off.
  if (off) return std::nullopt;
  if (!percent) return value;
  // Rounded down, and multiplied first to keep the fraction: 5% of 150 users is 750 / 100 = 7, and
  // 5% of 10 users is 0.
  return live_users * value / 100;
}

std::string PurgeLimit::Shown() const {
  if (off) return "off";
  return std::to_string(value) + (percent ? "%" : "");
}

std::string Joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  return line;
}

std::variant<std::vector<FolderConfig>, std::string> ReadConfig(
    JobSystem& system, const std::string& path) {
  const Result<std::string> text = system.ReadTextFile(path);
  if (!text) return path + ": cannot read the configuration";
  std::vector<FolderConfig> folders;
  std::vector<std::string> seen_keys;
  std::size_t line_number = 0;
  // A view into text, which has to stay alive and unchanged until the loop ends.
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view raw = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    ++line_number;
    const std::string where = path + ":" + std::to_string(line_number) + ": ";
    const std::string line = Trimmed(WithoutComment(raw));
    if (line.empty()) continue;
    // Different characters at the front and the back mean at least two of them, so size() - 2
    // cannot wrap round.
    if (line.front() == '[' && line.back() == ']') {
      const std::string folder = Trimmed(line.substr(1, line.size() - 2));
      if (!system.IsAbsolutePath(folder)) {
        return where + "the folder " + folder + " is not an absolute path";
      }
      if (!system.IsFolder(folder)) {
        return where + folder + " is not an existing folder";
      }
      for (const FolderConfig& other : folders) {
        if (other.folder == folder) {
          return where + "the folder " + folder + " has a section already";
        }
      }
      folders.emplace_back().folder = folder;
      // A key may stand once in each section, so the list starts anew with the section.
      seen_keys.clear();
      continue;
    }
    // Split at the first =, so the value may hold more of them: pack = CDSET=5 gives the key pack
    // and the value CDSET=5.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      return where + "neither a [folder] nor key = value: " + line;
    }
    const std::string key = Trimmed(std::string_view(line).substr(0, equals));
    const std::string value =
        Trimmed(std::string_view(line).substr(equals + 1));
    if (folders.empty()) {
      return where + key + " is set before any [folder] section";
    }
    FolderConfig& config = folders.back();
    if (std::find(seen_keys.begin(), seen_keys.end(), key) != seen_keys.end()) {
      return where + key + " is set twice for " + config.folder;
    }
    seen_keys.push_back(key);
    if (key == "purge") {
      if (value.empty()) {
        return where + "purge needs PURGE's options (or no purge line)";
      }
      config.purge = Words(value);
      if (const auto refusal = Refusal(true, config.purge)) {
        return where + "purge = " + value + ": " + *refusal;
      }
    } else if (key == "pack" || key == "pack_options") {
      // Stays empty for pack_options, so a yes or no there is read as an option word and refused.
      // In a pack line a value that is neither yes nor no is read as options, which leave
      // config.pack as it is.
      std::optional<bool> yes;
      if (key == "pack") {
        if (value.empty()) {
          return where + "pack is yes, no or PACK's options";
        }
        yes = YesOrNo(value);
      } else if (value.empty()) {
        return where + "pack_options needs PACK's options (or no " +
               "pack_options line)";
      }
      if (yes) {
        config.pack = *yes;
      } else {
        // PACK's options, in a pack_options line or, as before, in place
        // of yes in the pack line.
        if (!config.pack_options.empty()) {
          return where + "PACK's options are set twice for " + config.folder;
        }
        config.pack_options = Words(value);
        if (const auto refusal = Refusal(false, config.pack_options)) {
          return where + key + " = " + value + ": " + *refusal;
        }
      }
      // Tested after either key, so the conflict is found whichever line comes first.
      if (!config.pack && !config.pack_options.empty()) {
        return where + "pack = no, but PACK's options are set for " +
               config.folder;
      }
    } else if (key == "biopack") {
      const std::optional<bool> yes = YesOrNo(value);
      if (!yes) return where + "biopack is yes or no, not " + OrNothing(value);
      config.biopack = *yes;
    } else if (key == "before" || key == "after") {
      if (value.empty()) return where + key + " needs a command";
      (key == "before" ? config.before : config.after) = value;
    } else if (key == "busy_wait" || key == "hook_timeout") {
      const std::optional<int> seconds = Number(value, kMostSeconds);
      if (!seconds) {
        return where + key + " is a number of seconds, not " + OrNothing(value);
      }
      // Number's -1 means a number that is too large, which gets a message of its own.
      if (*seconds < 0) {
        return where + key + " = " + value + " is more than a day (" +
               std::to_string(kMostSeconds) + " seconds)";
      }
      if (key == "hook_timeout" && *seconds == 0) {
        return where + "hook_timeout is at least 1 second";
      }
      (key == "busy_wait" ? config.busy_wait : config.hook_timeout) = *seconds;
    } else if (key == "clock_slack") {
      // True only for no, off and false. An empty optional does not equal false, so other values
      // go on to Number, which refuses yes. A 0 is kept as a value and is not the same as off.
      if (YesOrNo(value) == false) {
        config.clock_slack.reset();
      } else {
        const std::optional<int> days = Number(value, kMostSlackDays);
        if (!days || *days < 0) {
          return where + "clock_slack is a number of days up to " +
                 std::to_string(kMostSlackDays) + " or off, not " +
                 OrNothing(value);
        }
        config.clock_slack = *days;
      }
    } else if (key == "max_purge") {
      PurgeLimit limit;
      limit.percent = false;
      std::string number = value;
      if (YesOrNo(value) == false) {
        limit.off = true;
      } else {
        // "5 %" is read as 5 percent, since the blank is trimmed once the % is gone; a lone %
        // leaves nothing and is refused. 101% is over its bound of 100, while a plain 101 is a
        // valid number of users.
        if (!number.empty() && number.back() == '%') {
          limit.percent = true;
          number.pop_back();
        }
        const std::optional<int> n =
            Number(Trimmed(number), limit.percent ? 100 : 32767);
        if (!n || *n < 0) {
          return where +
                 "max_purge is a number of users up to 32767, a percentage "
                 "up to 100% or off, not " +
                 OrNothing(value);
        }
        limit.value = static_cast<std::uint64_t>(*n);
      }
      config.max_purge = limit;
    } else if (key == "keep") {
      const std::optional<int> nights = Number(value, kMostKeptNights);
      if (!nights || *nights < 0) {
        return where + "keep is a number of nights up to " +
               std::to_string(kMostKeptNights) + ", or 0, not " +
               OrNothing(value);
      }
      config.keep = *nights;
    } else if (key == "history") {
      // Only the form of the path is tested, not whether something exists there.
      if (!system.IsAbsolutePath(value)) {
        return where + "history is an absolute path, not " + OrNothing(value);
      }
      config.history = value;
    } else {
      // A misspelt key ends the reading, so that it is not passed over unnoticed.
      return where + "unknown key " + key;
    }
  }
  // Reached by a file that holds nothing but blank lines and comments.
  if (folders.empty()) return path + ": names no data folder";
  return folders;
}

}  // namespace qalmaint::nightly
