// BIOPACK run by the real binary on real files: the screen output byte for
// byte and the files it leaves.
#include "commands/bio_pack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fault_env.h"
#include "test_support.h"

namespace qalmaint::test {
namespace {

constexpr char kHeader[] =
    "BIOPACK - Removing unused response records from BIORESP.QAL...\n\n";

std::string Responses(int first, int count) {
  std::string bytes;
  for (int seed = first; seed < first + count; ++seed) {
    bytes += Bytes(MakeResponse(seed));
  }
  return bytes;
}

std::string Kept(const std::vector<int>& seeds) {
  std::string bytes;
  for (int seed : seeds) bytes += Bytes(MakeResponse(seed));
  return bytes;
}

// An index record with the given entries set, the others 0.
BioIndexRecord IndexWith(
    std::initializer_list<std::pair<std::size_t, ResponseRef>> entries) {
  BioIndexRecord record;
  for (const auto& [k, v] : entries) record.SetEntry(k, v);
  return record;
}

// What the first pass prints, given one letter per response record in file
// order: 'k' for a record kept, 'd' for one removed.
std::string FirstPass(const std::string& letters) {
  std::string text;
  int removed = 0;
  for (std::size_t r = 0; r < letters.size(); ++r) {
    text += std::to_string(r);
    if (letters[r] == 'd') {
      text += "\t\t" + std::to_string(++removed) + " deleted.\r";
    } else {
      text += "\r";
    }
  }
  return text;
}

// The whole output of a run that completes.
std::string Completed(const std::string& letters, int index_records) {
  std::string text = std::string(kBanner) + kHeader + FirstPass(letters);
  text += "BIORESP packing completed.                             \n";
  const auto removed = std::count(letters.begin(), letters.end(), 'd');
  text +=
      std::to_string(removed) + " unused response records were removed.\n\n";
  text += "Reindexing BIOIDX.QAL...\n";
  for (int i = 0; i < index_records; ++i) text += std::to_string(i) + "\r";
  text += "Reindexing of BIOIDX.QAL completed.\n";
  text += "Deleting old BIORESP.QAL...\n";
  text += "Renaming BIORESP.NEW to BIORESP.QAL...\n";
  text += "\nBioPack completed.\n";
  return text;
}

const std::vector<std::string> kBothFiles = {"BIOIDX.QAL", "BIORESP.QAL"};

// Plain BIOPACK's line on standard error when it stopped at its limit.
std::string LeftLine(std::int64_t unused_left) {
  return "qalmaint: BIOPACK left " + std::to_string(unused_left) +
         " unused response records (it removes at most 10,000 a run); "
         "BIOPACK ALL removes them in one run\n";
}

TEST(BioPack, WorkedExample) {
  TempDir dir;
  dir.Write("BIORESP.QAL", Responses(0, 3));
  dir.Write("BIOIDX.QAL", Bytes(MakeIndex({0, 2})));

  const RunResult result = RunQalmaint(dir.path(), {"BIOPACK"});

  EXPECT_EQ(result.output,
            std::string(kBanner) +
                "BIOPACK - Removing unused response records from "
                "BIORESP.QAL...\n\n"
                "0\t\t1 deleted.\r"
                "1\r"
                "2\t\t2 deleted.\r"
                "BIORESP packing completed.                             \n"
                "2 unused response records were removed.\n\n"
                "Reindexing BIOIDX.QAL...\n"
                "0\r"
                "Reindexing of BIOIDX.QAL completed.\n"
                "Deleting old BIORESP.QAL...\n"
                "Renaming BIORESP.NEW to BIORESP.QAL...\n"
                "\nBioPack completed.\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Read("BIORESP.QAL"), Bytes(MakeResponse(1)));
  std::string index(400, '\0');
  index[4] = '\x01';  // entry 1, little-endian 1
  EXPECT_EQ(dir.Read("BIOIDX.QAL"), index);
  EXPECT_EQ(dir.List(), kBothFiles);
}

struct PackCase {
  const char* name;
  int responses;  // MakeResponse(0) onwards
  std::string response_tail;
  std::vector<BioIndexRecord> index;
  std::string index_tail;
  const char* first_pass;  // per response record: 'k' kept, 'd' removed
  std::vector<int> kept;   // the records of the new BIORESP.QAL
  std::vector<BioIndexRecord> renumbered;
};

class BioPackCases : public testing::TestWithParam<PackCase> {};

TEST_P(BioPackCases, RemovesAndRenumbers) {
  const PackCase& c = GetParam();
  TempDir dir;
  dir.Write("BIORESP.QAL", Responses(0, c.responses) + c.response_tail);
  dir.Write("BIOIDX.QAL", Records(c.index) + c.index_tail);

  const RunResult result = RunQalmaint(dir.path(), {"BIOPACK"});

  EXPECT_EQ(result.output,
            Completed(c.first_pass, static_cast<int>(c.index.size())));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Read("BIORESP.QAL"), Kept(c.kept));
  EXPECT_EQ(dir.Read("BIOIDX.QAL"), Records(c.renumbered) + c.index_tail);
  EXPECT_EQ(dir.List(), kBothFiles);
}

// The entries at the edges of a window of six records, from `at` on in an
// index record: the first and the last record, the number just past the
// end, 0, -1 and the extremes; and the same renumbered once records 2 to 5
// are gone.
constexpr ResponseRef kEdges[] = {1, 6, 7, 0, -1, INT32_MIN, INT32_MAX};
constexpr ResponseRef kEdgesRenumbered[] = {
    1, 2, 3, 0, -1, INT32_MIN, INT32_MAX - 4};
void SetEdges(BioIndexRecord& record, std::size_t at,
              const ResponseRef (&edges)[7]) {
  for (std::size_t n = 0; n < 7; ++n) record.SetEntry(at + n, edges[n]);
}
// The edges where a processor that takes sixteen entries at a time has them
// in the first and the last lanes of its registers, and where the entries
// left over after the last sixteen are taken one at a time: the last four of
// every record, and the last eight of the two records' 200 entries.
std::vector<BioIndexRecord> EdgeRecords(const ResponseRef (&edges)[7]) {
  std::vector<BioIndexRecord> records(2);
  SetEdges(records[0], 0, edges);
  SetEdges(records[0], 89, edges);
  for (std::size_t n = 0; n < 4; ++n) records[0].SetEntry(96 + n, edges[n]);
  SetEdges(records[1], 92, edges);
  return records;
}

// Bytes that would be an entry 2 if they were a whole index record.
const std::string kIndexTail =
    std::string("\x02\0\0\0", 4) + std::string(395, 'i');

INSTANTIATE_TEST_SUITE_P(
    BioPack, BioPackCases,
    testing::Values(
        PackCase{"EmptyResponseFile",
                 0,
                 "",
                 {MakeIndex({0, 1, 7, -2}), MakeIndex({})},
                 "",
                 "",
                 {},
                 {MakeIndex({0, 1, 7, -2}), MakeIndex({})}},
        PackCase{"EverythingReferenced",
                 4,
                 "",
                 {MakeIndex({4, 3}), MakeIndex({0, 2, 0, 1})},
                 "",
                 "kkkk",
                 {0, 1, 2, 3},
                 {MakeIndex({4, 3}), MakeIndex({0, 2, 0, 1})}},
        PackCase{"SharedInOneRecordAndInSeveral",
                 5,
                 "",
                 {MakeIndex({3, 3, 5, 3}), MakeIndex({0, 5}), MakeIndex({3})},
                 "",
                 "ddkdk",
                 {2, 4},
                 {MakeIndex({1, 1, 2, 1}), MakeIndex({0, 2}), MakeIndex({1})}},
        PackCase{"OnlyEntry99OfTheLastRecord",
                 3,
                 "",
                 {MakeIndex({}), IndexWith({{99, 2}})},
                 "",
                 "dkd",
                 {1},
                 {MakeIndex({}), IndexWith({{99, 1}})}},
        // 0 stays 0, a record's number becomes its new position, a number
        // past the end moves down by the count removed, a negative one stays.
        PackCase{
            "EntriesBeyondTheEndAndNegative",
            4,
            "",
            {MakeIndex({0, 2, 5, 9, -1, -7, INT32_MIN, INT32_MAX, 4})},
            "",
            "dkdk",
            {1, 3},
            {MakeIndex({0, 1, 3, 7, -1, -7, INT32_MIN, INT32_MAX - 2, 2})}},
        // The number just past the end of a file of 64 records, whose
        // bitmap is one whole word: it names nothing and moves down.
        PackCase{
            "EntryJustPastAWholeWordOfRecords",
            64,
            "",
            {MakeIndex({65, 64})},
            "",
            "ddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
            "k",
            {63},
            {MakeIndex({2, 1})}},
        PackCase{"EntriesAtTheWindowsEdges",
                 6,
                 "",
                 EdgeRecords(kEdges),
                 "",
                 "kddddk",
                 {0, 5},
                 EdgeRecords(kEdgesRenumbered)},
        // The partial response record is not copied; the partial index
        // record is neither scanned nor renumbered, so record 1, which only
        // it names, goes.
        PackCase{"TrailingPartialRecords",
                 3,
                 std::string(100, 'x'),
                 {MakeIndex({1, 3})},
                 kIndexTail,
                 "kdk",
                 {0, 2},
                 {MakeIndex({1, 2})}}),
    [](const testing::TestParamInfo<PackCase>& info) {
      return info.param.name;
    });

// With no whole index record nothing is referenced: the first 10,000 records
// go and the later ones stay.
TEST(BioPack, IndexWithoutWholeRecordsRemovesTheFirst10000) {
  for (const std::string& index : {std::string(), std::string(300, 'i')}) {
    SCOPED_TRACE(index.size());
    TempDir dir;
    dir.Write("BIORESP.QAL", Responses(0, 10003));
    dir.Write("BIOIDX.QAL", index);

    const RunResult result = RunQalmaint(dir.path(), {"BIOPACK"});

    ExpectSameText(result.output,
                   Completed(std::string(10000, 'd') + "kkk", 0));
    EXPECT_EQ(result.errors, LeftLine(3));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.Read("BIORESP.QAL"), Kept({10000, 10001, 10002}));
    EXPECT_EQ(dir.Read("BIOIDX.QAL"), index);
    EXPECT_EQ(dir.List(), kBothFiles);
  }
}

// Once 10,000 are removed the table is full: the unreferenced record 10,000
// stays, the referenced 10,001 stays, and entries are renumbered as ever. A
// second run starts with an empty table and removes record 10,000 after all.
TEST(BioPack, KeepsEverythingAfterTheTenThousandthRemoval) {
  TempDir dir;
  dir.Write("BIORESP.QAL", Responses(0, 10002));
  const BioIndexRecord index = MakeIndex({0, 10002, 10003, -1, 20000});
  dir.Write("BIOIDX.QAL", Bytes(index) + Bytes(MakeIndex({10002})));

  const RunResult first = RunQalmaint(dir.path(), {"BIOPACK"});

  ExpectSameText(first.output, Completed(std::string(10000, 'd') + "kk", 2));
  EXPECT_EQ(first.errors, LeftLine(1));
  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(dir.Read("BIORESP.QAL"), Kept({10000, 10001}));
  EXPECT_EQ(dir.Read("BIOIDX.QAL"),
            Bytes(MakeIndex({0, 2, 3, -1, 10000})) + Bytes(MakeIndex({2})));
  EXPECT_EQ(dir.List(), kBothFiles);

  const RunResult second = RunQalmaint(dir.path(), {"BIOPACK"});

  EXPECT_EQ(second.output, Completed("dk", 2));
  EXPECT_EQ(second.errors, "");
  EXPECT_EQ(dir.Read("BIORESP.QAL"), Kept({10001}));
  EXPECT_EQ(dir.Read("BIOIDX.QAL"),
            Bytes(MakeIndex({0, 1, 2, -1, 9999})) + Bytes(MakeIndex({1})));
}

// The working file created before the index failed to open goes again,
// and so does a stale one of an earlier run, which it replaced: an empty
// BIORESP.NEW left beside a BIORESP.QAL later moved aside would be taken
// for the only copy of the responses.
TEST(BioPack, MissingIndexLeavesNoWorkingFile) {
  TempDir dir;
  dir.Write("BIORESP.QAL", Responses(0, 2));
  dir.Write("BIORESP.NEW", "stale contents of an earlier run");

  const RunResult result = RunQalmaint(dir.path(), {"BIOPACK"});

  EXPECT_EQ(result.output, std::string(kBanner) + kHeader +
                               "Can't open BIOIDX.QAL!  Aborting...\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(dir.Read("BIORESP.QAL"), Responses(0, 2));
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"BIORESP.QAL"}));
}

// BIOPACK only reads the index now, but an index that the sysop may not
// write is refused as it always was, not replaced by a new one.
TEST(BioPack, AnIndexThatCannotBeWrittenIsRefused) {
  SKIP_FOR_WINDOWS_BUILD("POSIX permission bits");
  TempDir dir;
  const std::string index = Bytes(MakeIndex({2}));
  dir.Write("BIORESP.QAL", Responses(0, 3));
  dir.Write("BIOIDX.QAL", index);
  ASSERT_EQ(chmod((dir / "BIOIDX.QAL").c_str(), 0444), 0);
  // Run as root, the program runs as nobody, who owns the folder and its
  // files but may not write the index.
  if (geteuid() == 0) {
    for (const std::string name : {"", "BIORESP.QAL", "BIOIDX.QAL"}) {
      ASSERT_EQ(chown((dir / name).c_str(), 65534, 65534), 0) << name;
    }
  }
  RunOptions options;
  options.unprivileged = true;

  const RunResult result = RunQalmaint(dir.path(), {"BIOPACK"}, options);

  EXPECT_EQ(result.output, std::string(kBanner) + kHeader +
                               "Can't open BIOIDX.QAL!  Aborting...\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(dir.Read("BIOIDX.QAL"), index);
  EXPECT_EQ(dir.Read("BIORESP.QAL"), Responses(0, 3));
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{"BIOIDX.QAL", "BIORESP.QAL"}));
}

TEST(BioPack, MissingResponseFileChangesNothing) {
  TempDir dir;
  dir.Write("BIOIDX.QAL", Bytes(MakeIndex({1})));

  const RunResult result = RunQalmaint(dir.path(), {"BIOPACK"});

  EXPECT_EQ(result.output, std::string(kBanner) + kHeader +
                               "Can't open BIORESP.QAL!  Aborting...\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(dir.Read("BIOIDX.QAL"), Bytes(MakeIndex({1})));
  EXPECT_EQ(dir.List(), std::vector<std::string>{"BIOIDX.QAL"});
}

// A link at the working file's name, to a file or to nothing, is never
// written through: the open fails and the link and its target stay.
TEST(BioPack, LinkAtWorkingFileIsNotFollowed) {
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
    // Wine shows a POSIX link to a file as that file, not as the reparse
    // point a Windows link is.
    if (!dangling && TestingWindowsBuild()) continue;
    TempDir dir;
    dir.Write("BIORESP.QAL", Responses(0, 2));
    dir.Write("BIOIDX.QAL", Bytes(MakeIndex({2})));
    if (!dangling) dir.Write("TARGET", "not to be touched");
    ASSERT_EQ(symlink("TARGET", (dir / "BIORESP.NEW").c_str()), 0);

    const RunResult result = RunQalmaint(dir.path(), {"BIOPACK"});

    EXPECT_EQ(result.output, std::string(kBanner) + kHeader +
                                 "Can't open BIORESP.NEW!  Aborting...\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(dir.Read("BIORESP.QAL"), Responses(0, 2));
    EXPECT_EQ(dir.Read("BIOIDX.QAL"), Bytes(MakeIndex({2})));
    char target[16] = {};
    EXPECT_EQ(
        readlink((dir / "BIORESP.NEW").c_str(), target, sizeof target - 1), 6);
    EXPECT_STREQ(target, "TARGET");
    if (dangling) {
      EXPECT_FALSE(dir.Exists("TARGET"));
    } else {
      EXPECT_EQ(dir.Read("TARGET"), "not to be touched");
    }
  }
}

TEST(BioPack, NewResponseFileKeepsModeAndOwner) {
  SKIP_FOR_WINDOWS_BUILD("POSIX permission bits and owners");
  const bool root = geteuid() == 0;
  TempDir dir;
  dir.Write("BIORESP.QAL", Responses(0, 2));
  dir.Write("BIOIDX.QAL", Bytes(MakeIndex({2})));
  ASSERT_EQ(chmod((dir / "BIORESP.QAL").c_str(), 0604), 0);
  if (root) {
    ASSERT_EQ(chown((dir / "BIORESP.QAL").c_str(), 1234, 5678), 0);
  }

  const RunResult result = RunQalmaint(dir.path(), {"BIOPACK"});

  EXPECT_EQ(result.output, Completed("dk", 1));
  EXPECT_EQ(dir.Read("BIORESP.QAL"), Kept({1}));
  struct stat status;
  ASSERT_EQ(stat((dir / "BIORESP.QAL").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 5678u);
  } else {
    EXPECT_EQ(status.st_uid, geteuid());
  }
}

// BIOPACK in its plainest form, loop for loop: for every response record a
// scan of the whole index until an entry names it, the removal table filled
// in order, and each entry lowered by the count of smaller slots. Slow, and
// plain enough to check by eye against what the command must do.
struct Files {
  std::string output;
  std::string errors;  // the diagnostics
  std::string responses;
  std::string index;
};

std::int32_t EntryAt(const std::string& index, std::size_t i, std::size_t j) {
  const auto* p =
      reinterpret_cast<const unsigned char*>(index.data() + i * 400 + j * 4);
  return static_cast<std::int32_t>(
      std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
      std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
}

void SetEntryAt(std::string& index, std::size_t i, std::size_t j,
                std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int b = 0; b < 4; ++b) {
    index[i * 400 + j * 4 + b] = static_cast<char>((u >> (8 * b)) & 0xFF);
  }
}

// The run as the original describes it, searching the index for every
// record; with `all` the removal table has no limit.
Files SlowBioPack(const std::string& responses, const std::string& index,
                  bool all = false) {
  Files out;
  out.index = index;
  out.output = kHeader;
  const std::int32_t R = static_cast<std::int32_t>(responses.size() / 128);
  const std::int32_t I = static_cast<std::int32_t>(index.size() / 400);
  const std::int32_t limit = all ? R : 10000;
  std::vector<std::int32_t> table(static_cast<std::size_t>(limit), 0);
  std::int32_t D = 0;
  std::int64_t left = 0;
  for (std::int32_t r = 0; r < R; ++r) {
    out.output += std::to_string(r);
    bool retained = false;
    for (std::int32_t i = 0; i < I && !retained; ++i) {
      for (std::int32_t j = 0; j < 100 && !retained; ++j) {
        retained = EntryAt(index, i, j) == r + 1;
      }
    }
    if (!retained && D == limit) {
      retained = true;
      ++left;
    }
    if (retained) {
      out.responses += responses.substr(static_cast<std::size_t>(r) * 128, 128);
      out.output += "\r";
    } else {
      table[D++] = r + 1;
      out.output += "\t\t" + std::to_string(D) + " deleted.\r";
    }
  }
  out.output += "BIORESP packing completed.                             \n";
  out.output +=
      std::to_string(D) + " unused response records were removed.\n\n";
  out.output += "Reindexing BIOIDX.QAL...\n";
  for (std::int32_t i = 0; i < I; ++i) {
    out.output += std::to_string(i);
    for (std::int32_t j = 0; j < 100; ++j) {
      const std::int32_t v = EntryAt(out.index, i, j);
      std::int32_t below = 0;
      for (std::int32_t d = 0; d < D; ++d) below += table[d] < v ? 1 : 0;
      SetEntryAt(out.index, i, j, v - below);
    }
    out.output += "\r";
  }
  out.output += "Reindexing of BIOIDX.QAL completed.\n";
  out.output += "Deleting old BIORESP.QAL...\n";
  out.output += "Renaming BIORESP.NEW to BIORESP.QAL...\n";
  out.output += "\nBioPack completed.\n";
  if (left > 0) out.errors = LeftLine(left);
  return out;
}

// Random biography files: `responses` records with or without a partial one
// after them, `index_records` records whose entries are mostly 0 and
// otherwise mostly name a record, now and then one past the end, a negative
// one or an extreme.
std::pair<std::string, std::string> RandomFiles(std::mt19937& random,
                                                int responses,
                                                int index_records) {
  auto below = [&](int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(random);
  };
  std::string response_file(static_cast<std::size_t>(responses) * 128, '\0');
  for (char& c : response_file) c = static_cast<char>(random());
  if (below(3) == 0) response_file += std::string(1 + below(127), 'r');
  std::string index_file(static_cast<std::size_t>(index_records) * 400, '\0');
  const int zero_percent = 50 + below(50);
  for (int i = 0; i < index_records; ++i) {
    for (int j = 0; j < 100; ++j) {
      std::int32_t v = 0;
      const int kind = below(100);
      if (kind < zero_percent) {
        v = 0;
      } else if (kind < 93 && responses > 0) {
        v = 1 + below(responses);
      } else if (kind < 95) {
        v = responses + 1 + below(20);
      } else if (kind < 97) {
        v = -1 - below(20);
      } else if (kind < 98) {
        v = below(2) ? INT32_MIN : INT32_MAX;
      } else {
        v = static_cast<std::int32_t>(random());
      }
      SetEntryAt(index_file, i, j, v);
    }
  }
  if (below(3) == 0) {
    std::string tail(static_cast<std::size_t>(1 + below(399)), '\0');
    for (char& c : tail) c = static_cast<char>(random());
    index_file += tail;
  }
  return {response_file, index_file};
}

void ExpectAgreement(const std::string& responses, const std::string& index) {
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "BIOPACK ALL" : "BIOPACK");
    const Files expected = SlowBioPack(responses, index, all);
    TempDir dir;
    dir.Write("BIORESP.QAL", responses);
    dir.Write("BIOIDX.QAL", index);
    FaultEnv env(0);
    Outcome outcome;
    {
      InFolder in(dir.path());
      outcome = PackBiographies(env, env, BioPackOptions{all});
    }
    EXPECT_EQ(outcome, Outcome::kCompleted);
    EXPECT_TRUE(env.output() == expected.output) << "output differs";
    EXPECT_EQ(env.diagnostics(), expected.errors);
    EXPECT_TRUE(dir.Read("BIORESP.QAL") == expected.responses)
        << "BIORESP.QAL differs";
    EXPECT_TRUE(dir.Read("BIOIDX.QAL") == expected.index)
        << "BIOIDX.QAL differs";
    EXPECT_EQ(dir.List(), kBothFiles);
  }
}

TEST(BioPackAgreement, SmallRandomFiles) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  std::mt19937 random(4);
  for (int n = 0; n < 600; ++n) {
    SCOPED_TRACE(n);
    const int responses = std::uniform_int_distribution<int>(0, 60)(random);
    const int index_records = std::uniform_int_distribution<int>(0, 6)(random);
    const auto [response_file, index_file] =
        RandomFiles(random, responses, index_records);
    ExpectAgreement(response_file, index_file);
    if (HasFailure()) break;
  }
}

// Enough records that the table fills: the few referenced records show up
// on both sides of the 10,000th removal.
TEST(BioPackAgreement, FilesThatFillTheRemovalTable) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  std::mt19937 random(10000);
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    const int responses =
        10000 + std::uniform_int_distribution<int>(0, 3000)(random);
    const int index_records = 1 + n;
    auto [response_file, index_file] = RandomFiles(random, responses, 0);
    for (int i = 0; i < index_records; ++i) {
      std::string record(400, '\0');
      for (int j = 0; j < 100; ++j) {
        if (random() % 3 == 0) {
          SetEntryAt(record, 0, j,
                     1 + static_cast<std::int32_t>(random() % responses));
        }
      }
      index_file += record;
    }
    ExpectAgreement(response_file, index_file);
  }
}

TEST(BioPackAgreement, RealBinaryOnRandomFiles) {
  std::mt19937 random(1995);
  for (int n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    const int responses = n == 0 ? 10100 : 1 + n * 7;
    const auto [response_file, index_file] =
        RandomFiles(random, responses, 1 + n % 4);
    const Files expected = SlowBioPack(response_file, index_file);
    TempDir dir;
    dir.Write("BIORESP.QAL", response_file);
    dir.Write("BIOIDX.QAL", index_file);

    const RunResult result = RunQalmaint(dir.path(), {"BIOPACK"});

    EXPECT_TRUE(result.output == kBanner + expected.output) << "output differs";
    EXPECT_EQ(result.errors, expected.errors);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(dir.Read("BIORESP.QAL") == expected.responses);
    EXPECT_TRUE(dir.Read("BIOIDX.QAL") == expected.index);
    EXPECT_EQ(dir.List(), kBothFiles);
  }
}

// A board as PURGE and PACK leave it: the responses in the order the users
// wrote them, up to 24 a user in any of the 100 entries, the runs of the
// users PACK dropped referred to by nothing; shared responses, references
// beyond the end, negative ones and the extremes, and now and then a
// partial record at the end of either file.
std::pair<std::string, std::string> Board(std::mt19937& random, int users) {
  auto below = [&](int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(random);
  };
  std::vector<std::vector<std::int32_t>> owned(static_cast<std::size_t>(users));
  std::int32_t responses = 0;
  for (int u = 0; u < users;) {
    if (below(10) < 4) {
      responses += 1 + below(24);  // a dropped user's
    } else {
      for (int n = below(25); n > 0; --n) {
        owned[static_cast<std::size_t>(u)].push_back(++responses);
      }
      ++u;
    }
  }
  std::string response_file(static_cast<std::size_t>(responses) * 128, '\0');
  for (char& c : response_file) c = static_cast<char>(random());
  if (below(2) == 0) response_file += std::string(1 + below(127), 'r');
  std::string index_file(static_cast<std::size_t>(users) * 400, '\0');
  for (int u = 0; u < users; ++u) {
    std::vector<std::int32_t> entries = owned[static_cast<std::size_t>(u)];
    const int extras = below(4);
    for (int n = 0; n < extras; ++n) {
      const int kind = below(10);
      if (kind < 6) {
        // Another user's response, shared.
        const auto& other = owned[static_cast<std::size_t>(below(users))];
        if (!other.empty()) {
          entries.push_back(other[static_cast<std::size_t>(
              below(static_cast<int>(other.size())))]);
        }
      } else if (kind < 8) {
        entries.push_back(responses + 1 + below(1000));
      } else if (kind < 9) {
        entries.push_back(-1 - below(1000));
      } else {
        entries.push_back(below(2) ? INT32_MIN : INT32_MAX);
      }
    }
    std::vector<int> slots(100);
    for (int j = 0; j < 100; ++j) slots[static_cast<std::size_t>(j)] = j;
    std::shuffle(slots.begin(), slots.end(), random);
    for (std::size_t n = 0; n < entries.size(); ++n) {
      SetEntryAt(index_file, static_cast<std::size_t>(u),
                 static_cast<std::size_t>(slots[n]), entries[n]);
    }
  }
  if (below(2) == 0) {
    // Entries of a record cut short name nothing.
    std::string tail(static_cast<std::size_t>(1 + below(399)), '\0');
    for (char& c : tail) c = static_cast<char>(1 + below(4));
    index_file += tail;
  }
  return {response_file, index_file};
}

// Per whole response record, 'k' when a whole index record refers to it and
// 'd' when nothing does.
std::string ReferencedLetters(const std::string& responses,
                              const std::string& index) {
  std::string letters(responses.size() / 128, 'd');
  for (std::size_t i = 0; i < index.size() / 400; ++i) {
    for (std::size_t j = 0; j < 100; ++j) {
      const std::int32_t v = EntryAt(index, i, j);
      if (v >= 1 && static_cast<std::size_t>(v) <= letters.size()) {
        letters[static_cast<std::size_t>(v - 1)] = 'k';
      }
    }
  }
  return letters;
}

// BIOPACK ALL leaves the files that plain BIOPACK, run until it removes
// nothing, leaves, and prints what plain BIOPACK would without its limit;
// plain BIOPACK says how many it left exactly when it left some.
TEST(BioPackAll, LeavesWhatRepeatedBioPackLeaves) {
  for (const unsigned seed : {7u, 30u, 2026u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const auto [responses, index] =
        Board(random, 2000 + static_cast<int>(seed % 3) * 1000);
    const std::string letters = ReferencedLetters(responses, index);
    const auto unused = std::count(letters.begin(), letters.end(), 'd');
    ASSERT_GT(unused, 10000);

    TempDir once;
    once.Write("BIORESP.QAL", responses);
    once.Write("BIOIDX.QAL", index);
    const RunResult all = RunQalmaint(once.path(), {"BIOPACK", "ALL"});
    ExpectSameText(all.output,
                   Completed(letters, static_cast<int>(index.size() / 400)));
    EXPECT_EQ(all.errors, "");
    EXPECT_EQ(all.exit_status, 0);

    TempDir repeated;
    repeated.Write("BIORESP.QAL", responses);
    repeated.Write("BIOIDX.QAL", index);
    std::int64_t left = unused;
    int runs = 0;
    for (bool removed = true; removed && runs < 10; ++runs) {
      const RunResult plain = RunQalmaint(repeated.path(), {"BIOPACK"});
      ASSERT_EQ(plain.exit_status, 0);
      left -= std::min<std::int64_t>(left, 10000);
      EXPECT_EQ(plain.errors, left > 0 ? LeftLine(left) : "") << runs;
      removed =
          plain.output.find("\n0 unused response records") == std::string::npos;
    }
    EXPECT_EQ(runs, unused / 10000 + 2);
    EXPECT_TRUE(once.Read("BIORESP.QAL") == repeated.Read("BIORESP.QAL"));
    EXPECT_TRUE(once.Read("BIOIDX.QAL") == repeated.Read("BIOIDX.QAL"));
    EXPECT_EQ(once.Length("BIORESP.QAL"),
              static_cast<std::uint64_t>(letters.size() - unused) * 128);
    EXPECT_EQ(once.List(), kBothFiles);
  }
}

}  // namespace
}  // namespace qalmaint::test
