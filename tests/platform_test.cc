#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace qalmaint::test {
namespace {

// Started with standard input, output and error closed, as a careless
// cron line or a daemon may start it, the program must not take a data file
// for its console: a user named Y... would be read as the answer yes, and
// the screen text would be written over the first records.
TEST(ClosedStreams, NeverTakeADataFileForTheConsole) {
  // Wine itself needs descriptors 0 to 2: started without them, its
  // connection to the wine server takes their place and the run breaks
  // off. Windows has no such reuse of standard handles.
  SKIP_FOR_WINDOWS_BUILD("wine cannot start with closed descriptors");
  TempDir dir;
  const std::string users =
      UserFile({MakeUser("Yannick Novak", "Nibbler"), MakeBlankUser(),
                MakeUser("Yolanda Quade", "QWK")});
  const std::string index =
      Records<BioIndexRecord>({MakeIndex({1}), MakeIndex({}), MakeIndex({2})});
  dir.Write("USERS.QAL", users);
  dir.Write("BIOIDX.QAL", index);
  RunOptions closed;
  closed.closed_streams = true;

  RunResult result = RunQalmaint(dir.path(), {"DELETE", "Y"}, closed);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Read("USERS.QAL"), users);

  result = RunQalmaint(dir.path(), {"PACK"}, closed);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Read("USERS.QAL"),
            UserFile({MakeUser("Yannick Novak", "Nibbler"),
                      MakeUser("Yolanda Quade", "QWK")}));
  EXPECT_EQ(dir.Read("BIOIDX.QAL"),
            Records<BioIndexRecord>({MakeIndex({1}), MakeIndex({2})}));
}

}  // namespace
}  // namespace qalmaint::test
