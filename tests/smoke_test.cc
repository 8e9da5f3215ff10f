/*
 * Runs the program bare in an empty folder, checking exit status and banner.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

namespace qalmaint::test {
namespace {

TEST(Smoke, NoArgumentsShowsTheGeneralUsageScreen) {
  TempDir dir;
  const RunResult result = RunQalmaint(dir.path(), {});
  EXPECT_EQ(result.exit_status, 2);
  // Only the prefix is compared; text after the banner goes unchecked.
  EXPECT_EQ(result.output.substr(0, std::strlen(kBanner)), kBanner);
}

}  // namespace
}  // namespace qalmaint::test
