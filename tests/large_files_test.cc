// The largest files the chat's formats allow, on every host the tests run
// on, 32-bit ones included: a BIORESP.QAL of more than 2^24 records, whose
// last records lie beyond byte 2^31, and a user file of all 32,767 records.
// The files are sparse, so that only the records a test looks at take room
// on the disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace qalmaint::test {
namespace {

// The first response record whose bytes start at 2^31: its entry is 2^24 + 1.
constexpr std::int64_t kFirstPast2GiB = std::int64_t{1} << 24;
// 16 MiB and 16 records beyond 2^31, so that the program reads, copies
// and writes whole pieces of the file there, in the old file and in the new.
constexpr std::int64_t kResponses = kFirstPast2GiB + 131072 + 16;
constexpr std::int64_t kRemovedPerRun = 10000;

std::string ResponseAt(const TempDir& dir, std::int64_t r) {
  return dir.ReadAt("BIORESP.QAL",
                    static_cast<std::uint64_t>(r) * BioResponseRecord::kSize,
                    BioResponseRecord::kSize);
}

void PlantResponse(const TempDir& dir, std::int64_t r, int seed) {
  dir.WriteAt("BIORESP.QAL",
              static_cast<std::uint64_t>(r) * BioResponseRecord::kSize,
              Bytes(MakeResponse(seed)));
}

// A figure of `qalinfo check --format=json`, or -1 where it has none.
std::int64_t Figure(const std::string& json, const std::string& name) {
  std::smatch match;
  const std::regex figure("\"" + name + "\": (-?[0-9]+)");
  return std::regex_search(json, match, figure) ? std::stoll(match[1].str())
                                                : -1;
}

struct CheckFigures {
  std::int64_t response_records, unused_responses, biopack_runs,
      references_beyond_end, negative_references, shared_responses;
  bool operator==(const CheckFigures&) const = default;
};

void PrintTo(const CheckFigures& f, std::ostream* os) {
  *os << "{responses " << f.response_records << ", unused "
      << f.unused_responses << ", runs " << f.biopack_runs << ", beyond end "
      << f.references_beyond_end << ", negative " << f.negative_references
      << ", shared " << f.shared_responses << "}";
}

CheckFigures Check(const TempDir& dir) {
#ifdef QALINFO_BINARY
  const RunResult result =
      RunProgram(QALINFO_BINARY, dir.path(), {"check", "--format=json"});
  EXPECT_EQ(result.errors, "");
  const std::string& json = result.output;
  return {Figure(json, "response_records"),
          Figure(json, "unused_responses"),
          Figure(json, "biopack_runs"),
          Figure(json, "references_beyond_end"),
          Figure(json, "negative_references"),
          Figure(json, "shared_responses")};
#else
  (void)dir;
  return {};
#endif
}

bool QalinfoBuilt() {
#ifdef QALINFO_BINARY
  return true;
#else
  return false;
#endif
}

// What BIOPACK prints for a file of `responses` records of which those
// numbered `kept` (ascending) are referred to, over an index of
// `index_records` records.
std::string BioPackOutput(std::int64_t responses,
                          const std::vector<std::int64_t>& kept,
                          int index_records) {
  std::string text = std::string(kBanner) +
                     "BIOPACK - Removing unused response records from "
                     "BIORESP.QAL...\n\n";
  // Some 150 MB of counters.
  text.reserve(static_cast<std::size_t>(responses) * 10);
  std::int64_t removed = 0;
  auto next_kept = kept.begin();
  char counter[64];
  for (std::int64_t r = 0; r < responses; ++r) {
    const bool referred = next_kept != kept.end() && *next_kept == r;
    if (referred) ++next_kept;
    if (!referred && removed < kRemovedPerRun) {
      std::snprintf(counter, sizeof counter, "%lld\t\t%lld deleted.\r",
                    static_cast<long long>(r),
                    static_cast<long long>(++removed));
    } else {
      std::snprintf(counter, sizeof counter, "%lld\r",
                    static_cast<long long>(r));
    }
    text += counter;
  }
  text += "BIORESP packing completed.                             \n";
  text += std::to_string(removed) +
          " unused response records were removed.\n\n"
          "Reindexing BIOIDX.QAL...\n";
  for (int i = 0; i < index_records; ++i) text += std::to_string(i) + "\r";
  text +=
      "Reindexing of BIOIDX.QAL completed.\n"
      "Deleting old BIORESP.QAL...\n"
      "Renaming BIORESP.NEW to BIORESP.QAL...\n"
      "\nBioPack completed.\n";
  return text;
}

BioIndexRecord IndexWith(
    std::initializer_list<std::pair<std::size_t, std::int64_t>> entries) {
  BioIndexRecord record;
  for (const auto& [k, v] : entries) {
    record.SetEntry(k, static_cast<ResponseRef>(v));
  }
  return record;
}

// The long runs of kept records, positions past 2^31 among them, are read
// and written whole.
TEST(LargeResponseFile, BioPackKeepsAndRenumbersResponsesBeyondTwoGigabytes) {
  TempDir dir;
  dir.Resize("BIORESP.QAL",
             static_cast<std::uint64_t>(kResponses) * BioResponseRecord::kSize);
  // Record 5000 among the first 10,000, which all go but it; the last
  // record before 2^31, the first at 2^31, and the last of the file.
  const std::vector<std::int64_t> kept = {5000, kFirstPast2GiB - 1,
                                          kFirstPast2GiB, kResponses - 1};
  for (std::size_t i = 0; i < kept.size(); ++i) {
    PlantResponse(dir, kept[i], static_cast<int>(i) + 1);
  }
  // Entries are 1-based; entry 99 and a response shared by two entries, a
  // reference beyond the end and a negative one.
  const std::vector<BioIndexRecord> index = {
      IndexWith({{0, 5001}, {99, kResponses}}),
      IndexWith({{0, kFirstPast2GiB},
                 {1, kFirstPast2GiB + 1},
                 {2, kResponses + 7},
                 {3, -1},
                 {50, kFirstPast2GiB + 1}}),
  };
  dir.Write("BIOIDX.QAL", Records(index));
  dir.Write("USERS.QAL", UserFile({MakeUser("Ann Archer", "Ace"),
                                   MakeUser("Bob Baker", "Bee")}));
  if (QalinfoBuilt()) {
    EXPECT_EQ(Check(dir), (CheckFigures{kResponses, kResponses - 4,
                                        (kResponses - 4 + kRemovedPerRun - 1) /
                                            kRemovedPerRun,
                                        1, 1, 1}));
  }

  RunOptions options;
  // Copying more than two gigabytes takes most of a minute in a sanitized
  // build on a busy machine; the alarm is there for a run that hangs.
  options.alarm_seconds = 240;
  const RunResult result = RunQalmaint(dir.path(), {"BIOPACK"}, options);

  ExpectSameText(result.output, BioPackOutput(kResponses, kept, 2));
  EXPECT_EQ(result.errors,
            "qalmaint: BIOPACK left " +
                std::to_string(kResponses - 4 - kRemovedPerRun) +
                " unused response records (it removes at most 10,000 a run); "
                "BIOPACK ALL removes them in one run\n");
  EXPECT_EQ(result.exit_status, 0);
  // Every record from 10,001 on moves down by the 10,000 removed.
  const std::int64_t kRemaining = kResponses - kRemovedPerRun;
  EXPECT_EQ(dir.Length("BIORESP.QAL"),
            static_cast<std::uint64_t>(kRemaining) * BioResponseRecord::kSize);
  const std::vector<std::int64_t> moved_to = {
      0, kFirstPast2GiB - 1 - kRemovedPerRun, kFirstPast2GiB - kRemovedPerRun,
      kRemaining - 1};
  for (std::size_t i = 0; i < moved_to.size(); ++i) {
    SCOPED_TRACE(moved_to[i]);
    EXPECT_EQ(ResponseAt(dir, moved_to[i]),
              Bytes(MakeResponse(static_cast<int>(i) + 1)));
  }
  EXPECT_EQ(ResponseAt(dir, 1), std::string(BioResponseRecord::kSize, '\0'));
  EXPECT_EQ(dir.Read("BIOIDX.QAL"),
            Records<BioIndexRecord>(
                {IndexWith({{0, 1}, {99, kRemaining}}),
                 IndexWith({{0, kFirstPast2GiB - kRemovedPerRun},
                            {1, kFirstPast2GiB + 1 - kRemovedPerRun},
                            {2, kRemaining + 7},
                            {3, -1},
                            {50, kFirstPast2GiB + 1 - kRemovedPerRun}})}));
  if (QalinfoBuilt()) {
    EXPECT_EQ(Check(dir), (CheckFigures{kRemaining, kRemaining - 4,
                                        (kRemaining - 4 + kRemovedPerRun - 1) /
                                            kRemovedPerRun,
                                        1, 1, 1}));
  }
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"BIOIDX.QAL", "BIORESP.QAL",
                                                  "USERS.QAL"}));
}

std::string Format(const char* format, int value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A full user file: PURGE blanks users up to the last record, and PACK then
// moves the last user and its index record from byte 67,104,768 and byte
// 13,106,400 to the front.
TEST(LargeFiles, PurgeAndPackAFullUserFile) {
  constexpr int kUsers = 32767;
  TempDir dir;
  const UserRecord staff = MakeUser("Staff Sue", "Sue", 100, DaysAgo(400));
  const UserRecord idle_middle = MakeUser("Idle Ida", "Ida", 10, DaysAgo(400));
  const UserRecord idle_last = MakeUser("Idle Ian", "Ian", 10, DaysAgo(400));
  const UserRecord active = MakeUser("Last Lou", "Lou", 10, DaysAgo(1));
  WriteSparseUserFile(
      dir, kUsers,
      {{0, staff}, {16384, idle_middle}, {32765, idle_last}, {32766, active}});
  dir.Resize("BIOIDX.QAL", std::uint64_t{kUsers} * BioIndexRecord::kSize);
  for (const int n : {0, 16384, 32765, 32766}) {
    dir.WriteAt("BIOIDX.QAL", std::uint64_t(n) * BioIndexRecord::kSize,
                Bytes(MakeIndex({n + 1, 0, -n})));
  }

  RunResult result = RunQalmaint(dir.path(), {"PURGE", "/S100", "/D30"});

  std::string expected = kBanner +
                         "PURGE - Deleting users with security < 100 who are "
                         "idle at least 30 days...\n\nScanning USERS.QAL...\n";
  for (int n = 0; n < kUsers; ++n) {
    expected += Format("\r%5i", n);
    for (const auto& [at, user] :
         {std::pair{16384, &idle_middle}, std::pair{32765, &idle_last}}) {
      if (n == at) {
        expected += " - Deleting " + user->RealName() + " (" + user->Handle() +
                    ")...\n" + Format("%5i", n);
      }
    }
  }
  expected +=
      "\nScanning completed.\n2 users were deleted.\n\nPurge completed.\n";
  ExpectSameText(result.output, expected);
  EXPECT_EQ(result.exit_status, 0) << result.errors;
  EXPECT_EQ(dir.ReadAt("USERS.QAL", 32765u * UserRecord::kSize,
                       2 * UserRecord::kSize),
            kZeroRecord + Bytes(active));

  result = RunQalmaint(dir.path(), {"PACK"});

  expected = kBanner +
             "PACK - Removing blank user records from USERS.QAL...\n\n"
             "Packing USERS.QAL and BIOIDX.QAL...\n";
  int removed = 0;
  for (int n = 0; n < kUsers; ++n) {
    expected += std::to_string(n);
    if (n == 0 || n == 32766) {
      expected += "\r";
    } else {
      expected += "\t\t" + std::to_string(++removed) + " deleted.\r";
    }
  }
  expected += PackClosing(removed);
  ExpectSameText(result.output, expected);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Read("USERS.QAL"), Bytes(staff) + Bytes(active));
  EXPECT_EQ(dir.Read("BIOIDX.QAL"),
            Bytes(MakeIndex({1, 0, 0})) + Bytes(MakeIndex({32767, 0, -32766})));
}

}  // namespace
}  // namespace qalmaint::test
