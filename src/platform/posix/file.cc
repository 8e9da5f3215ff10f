// An open file of the POSIX Env: its reads, writes and syncs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/posix/system.h"

namespace qalmaint::posix {

namespace {

#if QALMAINT_HAVE_SYNC_FILE_RANGE
// Once this much has been written to a file, the kernel is asked to start
// writing it out.
constexpr std::uint64_t kWriteOutAfter = std::uint64_t{4} * 1024 * 1024;
#endif

}  // namespace

Result<std::uint64_t> PosixFile::SystemSize() {
  struct stat status;
  if (fstat(fd_, &status) != 0) return Failed();
  // A negative size would become a huge one in the cast. The call itself succeeded, so errno has
  // nothing to say of it.
  if (status.st_size < 0) return Status::Failure();
  return static_cast<std::uint64_t>(status.st_size);
}

// One pread may give less than asked, so it is repeated until the span is full or the file ends. A
// result shorter than the span therefore means the end of the file: 64 bytes asked at offset 90 of
// a 100-byte file give 10, then 0, and 10 is returned.
Result<std::size_t> PosixFile::SystemReadAt(std::uint64_t offset,
                                            std::span<std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = pread(fd_, bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failed();
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// A failure may leave the first `done` bytes already written.
Status PosixFile::SystemWriteAt(std::uint64_t offset,
                                std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = pwrite(fd_, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return Failed();
    }
    done += static_cast<std::size_t>(put);
  }
  StartWritingOut(offset, bytes.size());
  return Status::Ok();
}

Status PosixFile::SystemSync() {
  return fsync(fd_) == 0 ? Status::Ok() : Failed();
}

Result<FileIdentity> PosixFile::Identity() {
  struct stat status;
  if (fstat(fd_, &status) != 0) return Failed();
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.index = static_cast<std::uint64_t>(status.st_ino);
  identity.size = static_cast<std::uint64_t>(status.st_size);
  // Nanoseconds in one number: 2 s and 5 ns give 2000000005.
  identity.change_time =
      std::int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
  return identity;
}

Status PosixFile::SystemClose() {
  const int fd = fd_;
  // Forgotten before the close, whatever its outcome: the number may soon belong to another open
  // file, which a second close would hit. That second call gets EBADF instead.
  fd_ = -1;
  if (fd < 0) return SystemFailure(EBADF);
  return close(fd) == 0 ? Status::Ok() : Failed();
}

// Keeps one range spanning the writes since the last request, while the length adds up their bytes
// alone. 3 MiB at 0, then 1 MiB at 10 MiB, reach the 4 MiB limit and ask for 0 to 11 MiB, gap
// included.
void PosixFile::StartWritingOut([[maybe_unused]] std::uint64_t offset,
                                [[maybe_unused]] std::uint64_t length) {
#if QALMAINT_HAVE_SYNC_FILE_RANGE
  if (unstarted_length_ == 0) {
    unstarted_begin_ = offset;
    unstarted_end_ = offset + length;
  } else {
    unstarted_begin_ = std::min(unstarted_begin_, offset);
    unstarted_end_ = std::max(unstarted_end_, offset + length);
  }
  unstarted_length_ += length;
  if (unstarted_length_ < kWriteOutAfter) return;
  // Only a hint: the sync still decides whether the data is on the disk.
  (void)sync_file_range(fd_, static_cast<off_t>(unstarted_begin_),
                        static_cast<off_t>(unstarted_end_ - unstarted_begin_),
                        SYNC_FILE_RANGE_WRITE);
  // Zero makes the next write begin a new range, so the old ends need no reset.
  unstarted_length_ = 0;
#endif
}

}  // namespace qalmaint::posix
