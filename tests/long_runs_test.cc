// PACK and BIOPACK read long runs of unchanged records straight into the
// writer's block and write them from there, where short runs go through the
// reader's block too: both kinds of run, and the records around them, come
// out whole and in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace qalmaint::test {
namespace {

// 400 users, user 3 blank, so that PACK copies the index records of users 4
// to 399 in one run. Index record i refers to responses 3i to 3i + 2, but for
// user 3's second one, record 10; responses 1200 to 1299 are referred to by
// nobody. BIOPACK so keeps responses 0 to 9 and copies 11 to 1199 in one run.
struct Data {
  std::string users, index, responses;
  std::string packed_users, packed_index;
  std::string packed_responses, renumbered_index;

  Data() {
    for (int i = 0; i < 400; ++i) {
      const UserRecord user =
          i == 3 ? MakeBlankUser()
                 : MakeUser("User " + std::to_string(i),
                            std::string("U").append(std::to_string(i)));
      BioIndexRecord record =
          MakeIndex({3 * i + 1, i == 3 ? 0 : 3 * i + 2, 3 * i + 3});
      BioIndexRecord renumbered = record;
      for (std::size_t k = 0; k < 3; ++k) {
        const ResponseRef v = record.Entry(k);
        renumbered.SetEntry(k, v > 11 ? v - 1 : v);
      }
      users += Bytes(user);
      index += Bytes(record);
      renumbered_index += Bytes(renumbered);
      if (i != 3) {
        packed_users += Bytes(user);
        packed_index += Bytes(record);
      }
    }
    for (int r = 0; r < 1300; ++r) {
      const std::string response = Bytes(MakeResponse(r));
      responses += response;
      if (r != 10 && r < 1200) packed_responses += response;
    }
  }
};

struct Finished {
  RunResult result;
  std::vector<std::string> files;
  std::string users, index, responses;
};

Finished RunOn(const std::string& command) {
  static const Data data;
  TempDir dir;
  dir.Write("USERS.QAL", data.users);
  dir.Write("BIOIDX.QAL", data.index);
  dir.Write("BIORESP.QAL", data.responses);
  Finished finished;
  finished.result = RunQalmaint(dir.path(), {command});
  finished.files = dir.List();
  finished.users = dir.Read("USERS.QAL");
  finished.index = dir.Read("BIOIDX.QAL");
  finished.responses = dir.Read("BIORESP.QAL");
  return finished;
}

const std::vector<std::string> kDataFiles = {"BIOIDX.QAL", "BIORESP.QAL",
                                             "USERS.QAL"};

TEST(LongRuns, PackAndBioPackCopyThemWhole) {
  const Data data;
  const Finished pack = RunOn("PACK");
  EXPECT_EQ(pack.result.exit_status, 0) << pack.result.output;
  EXPECT_EQ(pack.files, kDataFiles);
  EXPECT_TRUE(pack.users == data.packed_users);
  EXPECT_TRUE(pack.index == data.packed_index);
  EXPECT_TRUE(pack.responses == data.responses);

  const Finished bio_pack = RunOn("BIOPACK");
  EXPECT_EQ(bio_pack.result.exit_status, 0) << bio_pack.result.output;
  EXPECT_TRUE(bio_pack.result.output.ends_with("\nBioPack completed.\n"));
  EXPECT_EQ(bio_pack.files, kDataFiles);
  EXPECT_TRUE(bio_pack.users == data.users);
  EXPECT_TRUE(bio_pack.responses == data.packed_responses);
  EXPECT_TRUE(bio_pack.index == data.renumbered_index);
}

}  // namespace
}  // namespace qalmaint::test
