// An open file of the POSIX Env: its reads, writes, copies and syncs.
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
#if QALMAINT_HAVE_COPY_FILE_RANGE
// How much one kernel copy call moves at most.
constexpr std::uint64_t kKernelCopyPiece = std::uint64_t{8} * 1024 * 1024;
#endif

}  // namespace

Result<std::uint64_t> PosixFile::SystemSize() {
  struct stat status;
  if (fstat(fd_, &status) != 0) return Failed();
  if (status.st_size < 0) return Status::Failure();
  return static_cast<std::uint64_t>(status.st_size);
}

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

Result<std::uint64_t> PosixFile::CopyFrom(File& source,
                                          std::uint64_t source_offset,
                                          std::uint64_t offset,
                                          std::uint64_t length) {
  std::uint64_t done = 0;
#if QALMAINT_HAVE_COPY_FILE_RANGE
  if (auto* posix_source = dynamic_cast<PosixFile*>(&source)) {
    const Result<std::uint64_t> copied =
        CopyInKernel(*posix_source, source_offset, offset, length);
    if (!copied) return copied;
    done = *copied;
  }
#endif
  if (done == length) return done;
  const Result<std::uint64_t> rest = CopyByReadAndWrite(
      source, source_offset + done, *this, offset + done, length - done);
  if (!rest) return rest;
  return done + *rest;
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
  identity.change_time =
      std::int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
  return identity;
}

Status PosixFile::SystemClose() {
  const int fd = fd_;
  fd_ = -1;
  if (fd < 0) return SystemFailure(EBADF);
  return close(fd) == 0 ? Status::Ok() : Failed();
}

#if QALMAINT_HAVE_COPY_FILE_RANGE
Result<std::uint64_t> PosixFile::CopyInKernel(PosixFile& source,
                                              std::uint64_t source_offset,
                                              std::uint64_t offset,
                                              std::uint64_t length) {
  std::uint64_t done = 0;
  while (!kernel_copy_refused_ && done < length) {
    // In pieces, so that the console is kept current meanwhile.
    pending().FlushIfStale();
    auto from = static_cast<off_t>(source_offset + done);
    auto to = static_cast<off_t>(offset + done);
    const ssize_t copied = copy_file_range(
        source.fd_, &from, fd_, &to,
        static_cast<std::size_t>(std::min(length - done, kKernelCopyPiece)), 0);
    if (copied > 0) {
      StartWritingOut(offset + done, static_cast<std::uint64_t>(copied));
      done += static_cast<std::uint64_t>(copied);
      continue;
    }
    if (copied < 0 && errno == EINTR) continue;
    // Another file system, an old kernel or a file system that cannot:
    // the rest goes by plain reads and writes. So does a copy that stops
    // short, which some file systems do before the end of the source;
    // the reads tell where it really ends.
    if (copied < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS &&
        errno != EOPNOTSUPP) {
      return Failed();
    }
    kernel_copy_refused_ = copied < 0;
    break;
  }
  return done;
}
#endif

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
  unstarted_length_ = 0;
#endif
}

}  // namespace qalmaint::posix
