// What record access must not be asked, stopped where it is asked: a build
// with assertions ends the program there, where it would otherwise read or
// write other records than the ones meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "commands/replacement.h"
#include "platform/env.h"
#include "platform/status.h"
#include "records/record_io.h"

namespace qalmaint {
namespace {

// A file in memory: all that the record classes ask of one.
class MemoryFile final : public File {
 public:
  explicit MemoryFile(std::size_t size) : bytes_(size) {}

  Result<std::uint64_t> Size() override { return bytes_.size(); }
  Result<std::size_t> ReadAt(std::uint64_t offset,
                             std::span<std::uint8_t> bytes) override {
    const std::size_t from = std::min<std::size_t>(offset, bytes_.size());
    const std::size_t n = std::min(bytes.size(), bytes_.size() - from);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(from), n,
                bytes.begin());
    return n;
  }
  Status WriteAt(std::uint64_t offset,
                 std::span<const std::uint8_t> bytes) override {
    bytes_.resize(std::max<std::size_t>(bytes_.size(), offset + bytes.size()));
    std::copy(bytes.begin(), bytes.end(),
              bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return Status::Ok();
  }
  Status Sync() override { return Status::Ok(); }
  Result<FileIdentity> Identity() override { return FileIdentity{}; }
  Result<Ownership> GetOwnership() override { return Ownership{}; }
  Status SetOwnership(const Ownership&) override { return Status::Ok(); }
  Status Close() override { return Status::Ok(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// glibc's words for a failed assertion: a crash of another kind (the
// memory beyond a block) is not the check that was meant.
constexpr char kAssertion[] = "Assertion";

TEST(RecordAccess, AMisuseStopsTheProgramWhereItIsMade) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of this build";
#endif
  constexpr std::size_t kSize = 16;
  MemoryFile file(8 * kSize);
  std::array<std::uint8_t, kSize> record{};

  // A reader goes forward only, even within the block it holds.
  RecordReader reader(file, kSize, 8 * kSize);
  reader.SkipTo(4);
  ASSERT_TRUE(reader.Next(record).ok());
  EXPECT_DEATH(reader.SkipTo(2), kAssertion);

  // A walk changes only the record it gave last, and none before the first.
  InPlaceWalk walk(file, kSize, 8);
  EXPECT_DEATH(walk.Change(record), kAssertion);
  ASSERT_TRUE(walk.Next(record).ok());
  walk.DropReadAhead();
  EXPECT_DEATH(walk.Change(record), kAssertion);

  // A working file is written only once it has been created.
  const std::unique_ptr<Env> env = MakeSystemEnv("qalmaint", nullptr);
  WorkingFile working(*env, "USERS.NEW");
  EXPECT_DEATH(working.file(), kAssertion);
}

}  // namespace
}  // namespace qalmaint
