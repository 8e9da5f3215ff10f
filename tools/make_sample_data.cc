// Writes a made-up but realistic USERS.QAL, BIOIDX.QAL and BIORESP.QAL into a
// folder, for trying the program out and for the benchmark:
//
//   qalmaint-sample FOLDER [USERS [RESPONSES_PER_USER]]
//
// The defaults make a small system of 300 users. The data is the same on
// every run but for the last-entered dates, which lie up to two years before
// today. About one user in twenty is already blank, as DELETE and PURGE
// leave them; responses are shared between users now and then, and about a
// quarter of the responses are referred to by nobody, as the chat leaves
// them when users rewrite their biographies.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "files/bio_records.h"
#include "files/day_number.h"
#include "files/user_record.h"
#include "platform/env.h"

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

int Fail(const char* what) {
  std::fprintf(stderr, "qalmaint-sample: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(
        stderr, "usage: qalmaint-sample FOLDER [USERS [RESPONSES_PER_USER]]\n");
    return 2;
  }
  const long users = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 300;
  const long per_user = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 6;
  if (users < 0 || users > 32767 || per_user < 0 || per_user > 75) {
    return Fail("USERS must be 0 to 32767 and RESPONSES_PER_USER 0 to 75");
  }
  mkdir(argv[1], 0777);
  if (chdir(argv[1]) != 0) return Fail("cannot enter the folder");

  const qalmaint::Env::Date today = qalmaint::MakeSystemEnv()->Today();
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
    const bool blank = n > 0 && Chance(random, 0.05);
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
              static_cast<long>(responses), argv[1]);
  return 0;
}
