// PACK and BIOPACK have the kernel copy long runs of unchanged records. Where
// the kernel cannot (another file system, an old kernel, a file system that
// does not copy), the same bytes go by plain reads and writes; any other
// failure of the copy is a failed write of the working file.
#include <gtest/gtest.h>

#include <cerrno>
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

Finished RunOn(const std::string& command, int kernel_copy_error) {
  static const Data data;
  TempDir dir;
  dir.Write("USERS.QAL", data.users);
  dir.Write("BIOIDX.QAL", data.index);
  dir.Write("BIORESP.QAL", data.responses);
  RunOptions options;
  options.kernel_copy_error = kernel_copy_error;
  Finished finished;
  finished.result = RunQalmaint(dir.path(), {command}, options);
  finished.files = dir.List();
  finished.users = dir.Read("USERS.QAL");
  finished.index = dir.Read("BIOIDX.QAL");
  finished.responses = dir.Read("BIORESP.QAL");
  return finished;
}

const std::vector<std::string> kDataFiles = {"BIOIDX.QAL", "BIORESP.QAL",
                                             "USERS.QAL"};

// The failing copies are a seccomp filter, which qemu-user does not let a
// program install.
constexpr char kNoSeccomp[] = "qemu-user refuses a program's seccomp filter";

TEST(KernelCopy, WhereTheKernelCannotCopyReadAndWriteGiveTheSameBytes) {
  SKIP_UNDER_EMULATOR(kNoSeccomp);
  const Data data;
  const Finished pack = RunOn("PACK", 0);
  ASSERT_EQ(pack.result.exit_status, 0) << pack.result.output;
  EXPECT_TRUE(pack.users == data.packed_users);
  EXPECT_TRUE(pack.index == data.packed_index);
  const Finished bio_pack = RunOn("BIOPACK", 0);
  ASSERT_EQ(bio_pack.result.exit_status, 0) << bio_pack.result.output;
  EXPECT_TRUE(bio_pack.responses == data.packed_responses);
  EXPECT_TRUE(bio_pack.index == data.renumbered_index);

  for (const int error :
       {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, RunOptions::kKernelCopiesNothing}) {
    SCOPED_TRACE(error);
    for (const Finished* kernel : {&pack, &bio_pack}) {
      const bool is_pack = kernel == &pack;
      const Finished plain = RunOn(is_pack ? "PACK" : "BIOPACK", error);
      EXPECT_EQ(plain.result.output, kernel->result.output);
      EXPECT_EQ(plain.result.exit_status, 0);
      EXPECT_EQ(plain.files, kDataFiles);
      EXPECT_TRUE(plain.users == kernel->users);
      EXPECT_TRUE(plain.index == kernel->index);
      EXPECT_TRUE(plain.responses == kernel->responses);
    }
  }
}

TEST(KernelCopy, AnyOtherFailureOfTheCopyIsAFailedWrite) {
  SKIP_FOR_WINDOWS_BUILD("Windows has no kernel copy to fail");
  SKIP_UNDER_EMULATOR(kNoSeccomp);
  if (!QALMAINT_HAVE_COPY_FILE_RANGE) {
    GTEST_SKIP() << "built without the kernel copy (QALMAINT_PORTABLE_IO, or "
                    "a system without copy_file_range)";
  }
  const Data data;
  for (const int error : {EIO, ENOSPC, EPERM}) {
    SCOPED_TRACE(error);
    const Finished pack = RunOn("PACK", error);
    EXPECT_TRUE(
        pack.result.output.ends_with("Can't write BIOIDX.NEW!  Aborting...\n"))
        << pack.result.output.substr(pack.result.output.size() - 60);
    EXPECT_EQ(pack.result.exit_status, 1);
    EXPECT_EQ(pack.files, kDataFiles);
    EXPECT_TRUE(pack.users == data.users);
    EXPECT_TRUE(pack.index == data.index);

    const Finished bio_pack = RunOn("BIOPACK", error);
    EXPECT_TRUE(bio_pack.result.output.ends_with(
        "Can't write BIORESP.NEW!  Aborting...\n"))
        << bio_pack.result.output.substr(bio_pack.result.output.size() - 60);
    EXPECT_EQ(bio_pack.result.exit_status, 1);
    EXPECT_EQ(bio_pack.files, kDataFiles);
    EXPECT_TRUE(bio_pack.responses == data.responses);
    EXPECT_TRUE(bio_pack.index == data.index);
  }
}

}  // namespace
}  // namespace qalmaint::test
