// Writes a made-up but realistic USERS.QAL, BIOIDX.QAL and BIORESP.QAL into a
// folder, for trying the program out and for the benchmark (kUsage below
// says how). The data is the same on every run but for the last-entered dates,
// which lie up to two years before today. About one user in twenty (or as
// --blank says) is already blank, as DELETE and PURGE leave them; responses are
// shared between users now and then, and about a quarter of the responses are
// referred to by nobody, as the chat leaves them when users rewrite their
// biographies.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/env.h"
#include "records/bio_records.h"
#include "records/day_number.h"
#include "records/user_record.h"
#include "rules/working_files.h"

namespace {

using qalmaint::BioIndexRecord;
using qalmaint::BioResponseRecord;
using qalmaint::CalendarDate;
using qalmaint::UserRecord;

const char* const kFirstNames[] = {
    "Ansel", "Jonas", "Ivy",   "Tom",     "Mara", "Felix", "Greta", "Hugo",
    "Nina",  "Otto",  "Petra", "Quinn",   "Rosa", "Silas", "Tilda", "Ulric",
    "Vera",  "Wade",  "Xenia", "Yannick", "Zora", "Bruno", "Clara", "Dmitri"};
const char* const kLastNames[] = {
    "Marlow",    "Quade",       "Rook",    "Rookwood", "Abernathy",
    "Blackwell", "Castellanos", "Dunmore", "Eklund",   "Fairweather",
    "Grimsby",   "Holloway",    "Ingram",  "Jarvis",   "Kowalski",
    "Lindqvist", "Montague",    "Novak"};
const char* const kHandles[] = {
    "Rookie",     "Woody",       "MARLIN",      "NightOwl",
    "ByteBandit", "Sysop's Pal", "Lurker",      "DoorKing",
    "ZModem",     "Phreak",      "Ansi Artist", "Carrier Lost",
    "Baud Rate",  "Nibbler",     "QWK Reader",  "TheWanderer"};
const std::uint16_t kSecurityLevels[] = {5,  10,  10,  20,  20,  20,
                                         50, 100, 100, 255, 500, 65535};

// A data file made from nothing. A regular file of the name goes first;
// anything else there, a link above all, makes the creation fail instead
// of being written through.
class NewDataFile {
 public:
  explicit NewDataFile(const char* name) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(
            std::filesystem::symlink_status(name, ignored))) {
      std::filesystem::remove(name, ignored);
    }
    file_ = std::fopen(name, "wbx");
  }
  ~NewDataFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  NewDataFile(const NewDataFile&) = delete;
  NewDataFile& operator=(const NewDataFile&) = delete;

  bool is_open() const { return file_ != nullptr; }
  bool Append(std::span<const std::uint8_t> record) {
    return std::fwrite(record.data(), 1, record.size(), file_) == record.size();
  }
  bool Close() {
    std::FILE* file = file_;
    file_ = nullptr;
    return file != nullptr && std::fclose(file) == 0;
  }

 private:
  std::FILE* file_ = nullptr;
};

template <typename T, std::size_t N>
const T& Pick(std::mt19937& random, const T (&choices)[N]) {
  return choices[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

bool Chance(std::mt19937& random, double p) {
  return std::bernoulli_distribution(p)(random);
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "qalmaint-sample: %s\n", what.c_str());
  return 1;
}

// A user is given up to half as many answers again as --responses asks for,
// and each answer takes one of the index record's entries: the most that
// always fits.
constexpr long kMostResponsesPerUser = (BioIndexRecord::kEntries * 2 + 1) / 3;
static_assert(kMostResponsesPerUser + kMostResponsesPerUser / 2 <=
                  static_cast<long>(BioIndexRecord::kEntries) &&
              kMostResponsesPerUser + 1 + (kMostResponsesPerUser + 1) / 2 >
                  static_cast<long>(BioIndexRecord::kEntries));

const char kUsage[] =
    "usage: qalmaint-sample [--users N] [--responses N] [--blank PERCENT] "
    "[--force] FOLDER\n"
    "\n"
    "Writes a made-up chat system into FOLDER, which is created if need be:\n"
    "USERS.QAL, BIOIDX.QAL and BIORESP.QAL.\n"
    "\n"
    "  --users N      users, 0 to 32767 (default 300; the benchmark uses "
    "32767)\n"
    "  --responses N  biography responses per user, about; 0 to 67 "
    "(default 6)\n"
    "  --blank PERCENT  users already blank, 0 to 100 (default 5; the "
    "benchmark\n"
    "                 uses 10)\n"
    "  --force        write even where a folder already holds data files\n"
    "  --help         show this and exit\n";

int UsageError(const std::string& problem) {
  std::fprintf(stderr,
               "qalmaint-sample: %s\n"
               "usage: qalmaint-sample [--users N] [--responses N] "
               "[--blank PERCENT] [--force] FOLDER\n",
               problem.c_str());
  return 2;
}

std::optional<long> Number(std::string_view text, long low, long high) {
  long value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

// A data file, or a working file that may be the only copy of one, under any
// mix of case (the chat's DOS found its files whatever their case, and so
// does qalmaint): its name in upper case, or nothing for any other file.
std::optional<std::string> ChatFileName(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const char* stem : {"USERS", "BIOIDX", "BIORESP"}) {
    if (name == std::string(stem) + ".QAL" ||
        name == std::string(stem) + ".NEW") {
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  long users = 300;
  long per_user = 6;
  long blank_percent = 5;
  bool force = false;
  const char* folder = nullptr;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_ended || arg.empty() || arg[0] != '-') {
      if (folder != nullptr) return UsageError("one FOLDER only");
      folder = argv[i];
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--force") {
      force = true;
    } else if (arg == "--users" || arg == "--responses") {
      if (i + 1 == argc) return UsageError(std::string(arg) + " needs N");
      const bool for_users = arg == "--users";
      const std::optional<long> n =
          Number(argv[++i], 0, for_users ? 32767 : kMostResponsesPerUser);
      if (!n) {
        return UsageError(for_users
                              ? "--users takes 0 to 32767"
                              : "--responses takes 0 to " +
                                    std::to_string(kMostResponsesPerUser) +
                                    ": a user's answers must fit the " +
                                    std::to_string(BioIndexRecord::kEntries) +
                                    " entries of an index record");
      }
      (for_users ? users : per_user) = *n;
    } else if (arg == "--blank") {
      if (i + 1 == argc) return UsageError("--blank needs PERCENT");
      const std::optional<long> n = Number(argv[++i], 0, 100);
      if (!n) return UsageError("--blank takes 0 to 100");
      blank_percent = *n;
    } else {
      return UsageError("unknown option " + std::string(arg));
    }
  }
  if (folder == nullptr) return UsageError("no FOLDER given");

  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Fail(std::string(folder) + ": " + error.message());
  for (const fs::directory_entry& entry :
       fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    const std::optional<std::string> chat_name = ChatFileName(name);
    if (!chat_name) continue;
    if (!force) {
      return Fail(std::string(folder) + " already holds " + name +
                  "; give --force to replace the chat's files there");
    }
    // A data file in another case would stand beside the new one, and
    // qalmaint refuses a folder where two names differ only in case.
    if (*chat_name != name && chat_name->ends_with(".QAL")) {
      fs::remove(entry.path(), error);
      if (error) return Fail(name + ": " + error.message());
    }
  }
  if (error) return Fail(std::string(folder) + ": " + error.message());
  fs::current_path(folder, error);
  if (error) return Fail(std::string(folder) + ": " + error.message());

  const qalmaint::Env::Date today =
      qalmaint::MakeSystemEnv("qalmaint-sample", qalmaint::WorkingFilePartner)
          ->Today();
  NewDataFile user_file(qalmaint::kUserFileName);
  NewDataFile index_file(qalmaint::kBioIndexFileName);
  NewDataFile response_file(qalmaint::kBioResponseFileName);
  if (!user_file.is_open() || !index_file.is_open() ||
      !response_file.is_open()) {
    return Fail("cannot create the data files");
  }

  std::mt19937 random(1995);
  std::int32_t responses = 0;
  bool written = true;
  for (long n = 0; n < users; ++n) {
    UserRecord user;
    BioIndexRecord index;
    // The chat's own bytes: something other than zeros, so that a change to
    // them would show.
    for (std::size_t i = 0; i < UserRecord::kSize; ++i) {
      user.bytes[i] = static_cast<std::uint8_t>(random());
    }
    const bool blank =
        n > 0 && Chance(random, static_cast<double>(blank_percent) / 100);
    if (blank) {
      user.Blank();
    } else {
      const std::string name = std::string(Pick(random, kFirstNames)) + " " +
                               Pick(random, kLastNames);
      user.SetRealName(name);
      user.SetHandle(Chance(random, 0.8) ? std::string(Pick(random, kHandles))
                                         : name.substr(0, name.find(' ')));
      user.SetStatusText(Chance(random, 0.5) ? "Back in five" : "");
      user.SetSecurity(Pick(random, kSecurityLevels));
      user.SetLastEntered(qalmaint::DaysBefore(
          today, std::uniform_int_distribution<int>(0, 730)(random)));
      user.SetZorbitTotal(
          std::uniform_int_distribution<std::uint32_t>(0, 50000)(random));
      user.SetStatusBits(static_cast<std::uint8_t>(random()));
      user.SetBioFilledOut(per_user > 0 ? 1 : 0);

      // Roughly per_user answers, in entries spread over the 100.
      const long answers =
          per_user == 0 ? 0
                        : std::uniform_int_distribution<long>(
                              per_user / 2, per_user + per_user / 2)(random);
      std::vector<std::size_t> slots(BioIndexRecord::kEntries);
      for (std::size_t k = 0; k < slots.size(); ++k) slots[k] = k;
      std::shuffle(slots.begin(), slots.end(), random);
      for (long a = 0; a < answers; ++a) {
        if (responses > 0 && Chance(random, 0.05)) {
          // A stock answer shared with someone before.
          index.SetEntry(slots[static_cast<std::size_t>(a)],
                         std::uniform_int_distribution<std::int32_t>(
                             1, responses)(random));
          continue;
        }
        BioResponseRecord response;
        std::snprintf(reinterpret_cast<char*>(response.bytes.data()),
                      BioResponseRecord::kSize, "Answer %ld of %s", a,
                      user.RealName().c_str());
        written = written && response_file.Append(response.bytes);
        index.SetEntry(slots[static_cast<std::size_t>(a)], ++responses);
        // An answer the user has since replaced: nobody refers to it.
        if (Chance(random, 0.33)) {
          BioResponseRecord old = response;
          old.bytes[0] = 'a';
          written = written && response_file.Append(old.bytes);
          ++responses;
        }
      }
    }
    written = written && user_file.Append(user.bytes);
    written = written && index_file.Append(index.bytes);
  }
  written = written && user_file.Close() && index_file.Close() &&
            response_file.Close();
  if (!written) return Fail("cannot write the data files");
  std::printf("%ld users and %ld responses written to %s\n", users,
              static_cast<long>(responses), folder);
  return 0;
}
