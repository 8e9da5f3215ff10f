// PACK when the disk is full: it stops before anything is replaced. (Every
// other failure of a file operation is swept in replacement_faults_test.cc.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace qalmaint::test {
namespace {

BioIndexRecord Index(int k) { return MakeIndex({k + 1, 0, 7 * k + 3, -k}); }

TEST(PackFaults, FileSizeLimitStopsItBeforeAnythingIsReplaced) {
  TempDir dir;
  const std::vector<UserRecord> users = {
      MakeUser("Ann Archer", "Ace"), MakeBlankUser(),
      MakeUser("Bob Baker", "Bee"), MakeUser("Cy Carter", "Cat")};
  const std::string old_users = UserFile(users);
  const std::string old_index =
      Records<BioIndexRecord>({Index(0), Index(1), Index(2), Index(3)});
  dir.Write("USERS.QAL", old_users);
  dir.Write("BIOIDX.QAL", old_index);

  // The new USERS.NEW needs three records, 6144 bytes.
  RunOptions limited;
  limited.file_size_limit = 4096;
  const RunResult result = RunQalmaint(dir.path(), {"PACK"}, limited);

  EXPECT_EQ(result.output,
            std::string(kBanner) +
                "PACK - Removing blank user records from USERS.QAL...\n\n"
                "Packing USERS.QAL and BIOIDX.QAL...\n"
                "0\r1\t\t1 deleted.\r2\r3\r"
                "Can't write USERS.NEW!  Aborting...\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"BIOIDX.QAL", "USERS.QAL"}));
  EXPECT_TRUE(dir.Read("USERS.QAL") == old_users);
  EXPECT_TRUE(dir.Read("BIOIDX.QAL") == old_index);
}

}  // namespace
}  // namespace qalmaint::test
