// BIOPACK on a real full disk. (Every failure of a file operation is swept
// in replacement_faults_test.cc.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace qalmaint::test {
namespace {

constexpr char kHeader[] =
    "BIOPACK - Removing unused response records from BIORESP.QAL...\n\n";

// A real full disk: writes past the file size limit fail with EFBIG. The
// whole new response file, 1,280 bytes, is written at the end of the pass.
TEST(BioPackFaults, FileSizeLimitStopsBeforeTheIndexIsTouched) {
  TempDir dir;
  std::string responses;
  for (int r = 0; r < 10; ++r) responses += Bytes(MakeResponse(r));
  std::string index;
  for (int r = 0; r < 10; ++r) index += Bytes(MakeIndex({10 - r}));
  dir.Write("BIORESP.QAL", responses);
  dir.Write("BIOIDX.QAL", index);

  RunOptions options;
  options.file_size_limit = 1000;
  const RunResult result = RunQalmaint(dir.path(), {"BIOPACK"}, options);

  EXPECT_EQ(result.output, std::string(kBanner) + kHeader +
                               "0\r1\r2\r3\r4\r5\r6\r7\r8\r9\r"
                               "Can't write BIORESP.NEW!  Aborting...\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(dir.Read("BIORESP.QAL"), responses);
  EXPECT_EQ(dir.Read("BIOIDX.QAL"), index);
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{"BIOIDX.QAL", "BIORESP.QAL"}));
}

}  // namespace
}  // namespace qalmaint::test
