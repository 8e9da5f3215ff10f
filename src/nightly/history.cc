/*
 * Shows the sysop the kept nights by comparing each copy with its successor, or with the live
 * folder where there is none. The code takes KeptNights to give the oldest night first, and both
 * functions rely on that to find the next one. ListNights runs `qalinfo diff` as a child for each
 * night and condenses its CSV into a few lines, whereas ShowNight checks that the night exists and
 * leaves the comparison to ShowDiff. Nothing here changes a kept file.
 */
#include "nightly/history.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <string_view>

#include "rules/working_files.h"

namespace qalmaint::nightly {
namespace {

// "2026-12-24 02:00:01 UTC" for the night 20261224T020001Z (or one of the
// same second, 20261224T020001Z-02).
std::string WhenKept(const std::string& night) {
  // The length is tested first, so that positions 8 and 15 exist. A name of another shape is shown
  // as it stands, and a suffix such as -02 is dropped from the time.
  if (night.size() < 16 || night[8] != 'T' || night[15] != 'Z') return night;
  return night.substr(0, 4) + "-" + night.substr(4, 2) + "-" +
         night.substr(6, 2) + " " + night.substr(9, 2) + ":" +
         night.substr(11, 2) + ":" + night.substr(13, 2) + " UTC";
}

// The figures of qalinfo diff --brief --format csv: one "name,value" line
// each.
std::map<std::string, std::uint64_t, std::less<>> DiffFigures(
    std::string_view csv) {
  std::map<std::string, std::uint64_t, std::less<>> figures;
  while (!csv.empty()) {
    const std::size_t end = csv.find('\n');
    std::string_view line = csv.substr(0, end);
    csv.remove_prefix(end == std::string_view::npos ? csv.size() : end + 1);
    // A carriage return left on the line would make the number fail the whole-text test below, and
    // the figure would be lost.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    std::uint64_t value = 0;
    const std::string_view digits = line.substr(comma + 1);
    const auto [ptr, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The digits must fill the rest of the line: `changed,3` is kept, while a heading or
    // `changed,3x` is skipped. Of a name that comes twice, emplace keeps the first value.
    if (error == std::errc() && ptr == digits.data() + digits.size()) {
      figures.emplace(std::string(line.substr(0, comma)), value);
    }
  }
  return figures;
}

std::string Counted(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The first line a child wrote on standard error, or on standard output.
std::string FirstLine(const ChildEnd& end) {
  // Where the child wrote nothing at all this gives an empty text, which ListFolder tests to leave
  // out the colon before the reason.
  const std::string& text = end.errors.empty() ? end.output : end.errors;
  return text.substr(0, text.find('\n'));
}

int ListFolder(JobSystem& system, const Programs& programs,
               const FolderConfig& config) {
  const std::string board = HistoryFolder(system, config);
  // The history folder's path has to end in its separator: night names are appended to it
  // directly, and the same character then joins a night to a file name.
  const char separator = board.back();
  const Result<std::vector<std::string>> kept = KeptNights(system, board);
  // A history that cannot be read is reported like an empty one, and neither counts as a failure.
  if (!kept || kept->empty()) {
    system.WriteOutput(config.folder + ": no night is kept in " + board + "\n");
    return 0;
  }
  const std::vector<std::string>& nights = *kept;
  system.WriteOutput(config.folder + ": " +
                     Counted(nights.size(), "night", "nights") + " kept in " +
                     board + ", the newest first\n");
  int status = 0;
  // Counts down without going below zero in an unsigned index: three nights give 2, 1, 0, so the
  // newest comes first.
  for (std::size_t i = nights.size(); i-- > 0;) {
    const std::string path = board + nights[i];
    const bool newest = i + 1 == nights.size();
    // With three nights, night 2 is compared with the folder itself, night 1 with night 2, and
    // night 0 with night 1.
    const std::string next = newest ? config.folder : board + nights[i + 1];
    std::string sizes;
    for (const DataFile& data : DataFiles()) {
      const Result<std::uint64_t> size =
          system.FileSize(path + separator + data.name);
      sizes += std::string(sizes.empty() ? "" : ", ") + data.name + " " +
               (size ? Counted(*size, "byte", "bytes") : "missing");
    }
    ChildRun run;
    run.arguments = {
        programs.qalinfo, "diff", "--brief", "--format", "csv", path, next};
    const ChildEnd end = system.Run(run);
    // Status 0 and status 1 both mean the figures can be used; anything else, or an end by other
    // means, goes to the branch that says why.
    const bool compared = end.how == ChildEnd::How::kExited &&
                          (end.status == 0 || end.status == 1);
    std::string text = nights[i] + "  kept " + WhenKept(nights[i]) + "\n";
    if (compared) {
      auto figures = DiffFigures(end.output);
      // A figure missing from the output is shown as 0, because operator[] adds it; that is also
      // why the map is not const.
      const auto figure = [&](const char* name) { return figures[name]; };
      text += "  " + Counted(figure("users_a"), "user", "users") + "; " +
              sizes + "\n";
      text += std::string("  then, to ") +
              (newest ? "the files as they are" : "the next night") + ": " +
              std::to_string(figure("only_in_a")) + " gone, " +
              std::to_string(figure("only_in_b")) + " new, " +
              std::to_string(figure("changed")) + " changed; user records " +
              std::to_string(figure("user_records_a")) + " to " +
              std::to_string(figure("user_records_b")) + ", responses " +
              std::to_string(figure("response_records_a")) + " to " +
              std::to_string(figure("response_records_b")) + "\n";
    } else {
      text += "  " + sizes + "\n";
      text += std::string("  not compared with ") +
              (newest ? "the files as they are" : "the next night") +
              ": qalinfo diff " +
              (end.how == ChildEnd::How::kExited
                   ? "gave status " + std::to_string(end.status)
                   : std::string("did not end normally")) +
              (FirstLine(end).empty() ? std::string() : ": " + FirstLine(end)) +
              "\n";
      // Keeps the first failure and goes on, so the older nights are still listed. As the loop
      // starts at the newest, its failure is the one reported.
      if (status == 0) {
        status =
            end.how == ChildEnd::How::kExited ? end.status : kNightFailedStep;
      }
    }
    system.WriteOutput(text);
  }
  return status;
}

}  // namespace

int ListNights(JobSystem& system, const Programs& programs,
               const std::vector<FolderConfig>& folders) {
  int status = 0;
  for (const FolderConfig& config : folders) {
    const int listed = ListFolder(system, programs, config);
    // One folder's failure does not stop the others from being listed; the first status other than
    // 0 is returned.
    if (status == 0) status = listed;
  }
  return status;
}

int ShowNight(JobSystem& system, const Programs& programs,
              const FolderConfig& folder, const std::string& night) {
  const std::string board = HistoryFolder(system, folder);
  const Result<std::vector<std::string>> nights = KeptNights(system, board);
  // The empty iterator only fills the other branch. It must not be compared with anything, so the
  // test below asks for `!nights` first.
  const auto found = nights ? std::find(nights->begin(), nights->end(), night)
                            : std::vector<std::string>::const_iterator();
  if (!nights || found == nights->end()) {
    system.WriteError("qalmaint-nightly: " + folder.folder + ": no night " +
                      night + " is kept in " + board + "\n");
    return kNightRefusedConfig;
  }
  const bool newest = found + 1 == nights->end();
  const std::string next = newest ? folder.folder : board + *(found + 1);
  // Names the two sides before the comparison, whose A and B would otherwise not tell which copy
  // is the earlier.
  system.WriteOutput("A: the files kept in " + board + night + "\nB: " +
                     (newest ? "the files as they are in " + folder.folder
                             : "the files kept the next night, in " + next) +
                     "\n\n");
  return ShowDiff(system, programs, board + night, next);
}

}  // namespace qalmaint::nightly
