// The intent record of a replacement: before PACK or BIOPACK deletes its
// first old file it writes down, in QALMAINT.JNL, which files it is about to
// delete and which working files it will rename into their places, with
// what identifies each (the old file's identity, the working file's length
// and checksum). From then on the replacement counts as done, as a
// database's committed transaction does: the next command finishes it
// where every file is still what the record says, and refuses, changing
// nothing, where one is not. The record goes once the last rename is on
// the disk.
#ifndef QALMAINT_RULES_INTENT_RECORD_H_
#define QALMAINT_RULES_INTENT_RECORD_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/env.h"

namespace qalmaint {

// 8.3 names, which DOS shows and the chat does not look at. The record is
// written under the draft name, synced, and then renamed: under its own name
// it is always whole.
inline constexpr char kIntentRecordName[] = "QALMAINT.JNL";
inline constexpr char kIntentDraftName[] = "QALMAINT.TMP";

// CRC-32 (the polynomial of zip and PNG), over bytes given piece by piece.
class Crc32 {
 public:
  void Update(std::span<const std::uint8_t> bytes);
  std::uint32_t value() const { return ~state_; }

 private:
  std::uint32_t state_ = 0xFFFFFFFFu;
};

// One old file and the working file that replaces it.
struct IntendedRename {
  std::string name;          // USERS.QAL
  std::string working_name;  // USERS.NEW
  FileIdentity old_file;
  std::uint64_t working_size = 0;
  std::uint32_t working_checksum = 0;
  bool operator==(const IntendedRename&) const = default;
};

struct IntentRecord {
  std::vector<IntendedRename> renames;
  bool operator==(const IntentRecord&) const = default;
};

// The record's bytes: a version line, a line per rename, and a line with the
// checksum of everything before it, in plain text that TYPE shows.
std::string EncodeIntentRecord(const IntentRecord& record);
// The record, or why it is refused: damaged (cut short, a checksum that does
// not match, a line that does not parse) or foreign (another version, a file
// that is not one of the chat's data files).
std::variant<IntentRecord, std::string> DecodeIntentRecord(
    std::string_view bytes);

// What the folder's files say of a recorded replacement.
struct IntentAssessment {
  enum class Verdict {
    kNone,     // no record
    kUnbegun,  // every old file still there as recorded, no working file
               // left: nothing was deleted, and the record can go
    kFinish,   // every file is what the record says: it can be finished
    kRefused,  // a check failed: nothing may be changed
  };
  Verdict verdict = Verdict::kNone;
  IntentRecord record;
  // For kFinish: for each rename, whether its old file is still there to
  // be deleted and whether its working file is still there to be renamed
  // (neither, for a pair already renamed by hand).
  struct Step {
    const IntendedRename* rename = nullptr;
    bool delete_old = false;
    bool rename_working = false;
  };
  std::vector<Step> steps;
  // For kRefused: why, one line each, naming which file is which (lengths,
  // record counts); and the shell commands that would finish it by hand.
  std::vector<std::string> problems;
  // Beside them, the working files that are as they were written.
  std::vector<std::string> whole;
  std::string by_hand;
};

// Looks for the record in the current folder and checks it against the
// files, reading each working file through once for its checksum. Changes
// nothing.
IntentAssessment AssessIntent(FileSystem& files);

// For kFinish: "USERS.NEW to USERS.QAL, BIOIDX.NEW to BIOIDX.QAL", in the
// names on the disk, a pair renamed by hand marked so.
std::string RenamesToFinish(FileSystem& files, const IntentAssessment& a);
// For kRefused: the lines that say why and how to finish by hand, for
// standard error (without the program's name).
std::vector<std::string> RefusalLines(const IntentAssessment& a);

// The checksum of the first `size` bytes of an open file, read in pieces; a
// short read where the file holds fewer.
Result<std::uint32_t> ChecksumOf(File& file, std::uint64_t size);

}  // namespace qalmaint

#endif  // QALMAINT_RULES_INTENT_RECORD_H_
