#include "rules/intent_record.h"

#include <array>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QALMAINT_CRC_FOLDS 1
#endif

#include "rules/working_files.h"

namespace qalmaint {
namespace {

constexpr std::string_view kVersionLine = "QALMAINT intent record, version 1";
constexpr std::string_view kLineEnd = "\r\n";
// A real record is a few hundred bytes; anything much longer is no record
// of ours, and is not read into memory whole.
constexpr std::uint64_t kLongestRecord = 4096;

// Eight tables, for the CRC of eight bytes at a time ("slicing by 8"):
// table k gives the CRC of a byte followed by k zero bytes.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (std::size_t k = 1; k < tables.size(); ++k) {
    for (std::uint32_t n = 0; n < 256; ++n) {
      const std::uint32_t c = tables[k - 1][n];
      tables[k][n] = (c >> 8) ^ tables[0][c & 0xFF];
    }
  }
  return tables;
}
constexpr CrcTables kCrcTables = MakeCrcTables();

// The CRC of the bytes from the state `c`, eight at a time through the
// tables above.
std::uint32_t CrcByTables(std::uint32_t c, const std::uint8_t* b,
                          std::size_t n) {
  const auto& t = kCrcTables;
  // The bytes are put together one by one, so the order of the machine's
  // own does not matter.
  for (; n >= 8; b += 8, n -= 8) {
    const std::uint32_t one =
        c ^ (std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
             std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24);
    const std::uint32_t two = std::uint32_t{b[4]} | std::uint32_t{b[5]} << 8 |
                              std::uint32_t{b[6]} << 16 |
                              std::uint32_t{b[7]} << 24;
    c = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^
        t[4][one >> 24] ^ t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^
        t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
  }
  for (; n > 0; ++b, --n) c = t[0][(c ^ *b) & 0xFF] ^ (c >> 8);
  return c;
}

#ifdef QALMAINT_CRC_FOLDS
// The working files are checksummed as they are written, every byte of a
// BIOPACK's hundred megabytes: by the tables that took a quarter of its
// time. A processor with a carry-less multiply folds 64 bytes at a time.
//
// The CRC is the remainder of the message, as a polynomial over GF(2), by
// the zip polynomial; the state after some bytes is the remainder of what
// came so far, and is taken into the next 4 bytes. Sixteen bytes X that
// stand `d` bits ahead of the end of what is folded weigh X * x^d, so they
// can be replaced by a shorter polynomial of the same remainder and added
// to the bytes d bits further on: the last sixteen bytes, taken from a
// state of 0, then have the remainder of the whole. The bytes are in the
// reflected order of this CRC (the first bit of a byte is its lowest), so a
// 64-bit half of a register holds its coefficient of x^(63 - i) in bit i,
// and the carry-less product of two such halves is their product times x
// as a 128-bit register of the same order.

// x^n mod P, in the usual order (the coefficient of x^i in bit i).
constexpr std::uint32_t PowerOfXModP(int n) {
  std::uint64_t r = 1;  // x^0
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (std::uint64_t{1} << 32)) r ^= 0x104C11DB7;
  }
  return static_cast<std::uint32_t>(r);
}

// The multiplier that moves a half of a register `d` bits on: x^(d-1) mod
// P (the product adds the last x), in the reflected order of a half.
constexpr std::uint64_t FoldingConstant(int d) {
  const std::uint32_t remainder = PowerOfXModP(d - 1);
  std::uint64_t reflected = 0;
  for (int i = 0; i < 32; ++i) {
    if (remainder & (std::uint32_t{1} << i)) {
      reflected |= std::uint64_t{1} << (63 - i);
    }
  }
  return reflected;
}

// The first half of a register (the lower 8 bytes) stands 64 bits further
// from the end than the second.
constexpr std::uint64_t kFour128Low = FoldingConstant(512 + 64);
constexpr std::uint64_t kFour128High = FoldingConstant(512);
constexpr std::uint64_t kOne128Low = FoldingConstant(128 + 64);
constexpr std::uint64_t kOne128High = FoldingConstant(128);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x,
                                                           __m128i by,
                                                           __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, by, 0x00),
                                     _mm_clmulepi64_si128(x, by, 0x11)),
                       next);
}

__attribute__((target("sse2"))) inline __m128i Load128(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The CRC from the four 16-byte lanes `x0` to `x3` of the last 64 bytes
// folded, and the `n` bytes at `b` that follow them; what is left after the
// last whole 16 bytes goes to the tables.
__attribute__((target("pclmul,sse2"))) inline std::uint32_t FoldTheRest(
    __m128i x0, __m128i x1, __m128i x2, __m128i x3, const std::uint8_t* b,
    std::size_t n) {
  const __m128i four = _mm_set_epi64x(static_cast<long long>(kFour128High),
                                      static_cast<long long>(kFour128Low));
  for (; n >= 64; b += 64, n -= 64) {
    x0 = Fold(x0, four, Load128(b));
    x1 = Fold(x1, four, Load128(b + 16));
    x2 = Fold(x2, four, Load128(b + 32));
    x3 = Fold(x3, four, Load128(b + 48));
  }
  const __m128i one = _mm_set_epi64x(static_cast<long long>(kOne128High),
                                     static_cast<long long>(kOne128Low));
  __m128i x = Fold(Fold(Fold(x0, one, x1), one, x2), one, x3);
  for (; n >= 16; b += 16, n -= 16) x = Fold(x, one, Load128(b));
  alignas(16) std::uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
  return CrcByTables(CrcByTables(0, last, sizeof last), b, n);
}

// The CRC from the state `c` of `n` bytes, at least 64.
__attribute__((target("pclmul,sse2"))) std::uint32_t CrcByFolding(
    std::uint32_t c, const std::uint8_t* b, std::size_t n) {
  const __m128i x0 =
      _mm_xor_si128(Load128(b), _mm_cvtsi32_si128(static_cast<int>(c)));
  return FoldTheRest(x0, Load128(b + 16), Load128(b + 32), Load128(b + 48),
                     b + 64, n - 64);
}

bool CanFold() {
  static const bool can =
      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return can;
}

// A processor with the wide carry-less multiply (VPCLMULQDQ) and 512-bit
// registers folds four lanes in one instruction: four registers, sixteen
// lanes, take 256 bytes a step, each lane folded onto the bytes 256 bytes
// (2048 bits) on, at several times the speed of the four lanes above. The
// lanes of a register are 16 bytes apart, so a register folded onto the
// next, 64 bytes on, moves each of its lanes as far as the four lanes above
// move theirs; the last register then holds the four lanes of the last 64
// bytes, and the rest goes as above.
constexpr std::uint64_t kSixteen128Low = FoldingConstant(2048 + 64);
constexpr std::uint64_t kSixteen128High = FoldingConstant(2048);

#define QALMAINT_WIDE_FOLD __attribute__((target("pclmul,vpclmulqdq,avx512f")))

QALMAINT_WIDE_FOLD inline __m512i Load512(const std::uint8_t* at) {
  return _mm512_loadu_si512(at);
}

// The same constant in every lane.
QALMAINT_WIDE_FOLD inline __m512i InEveryLane(std::uint64_t low,
                                              std::uint64_t high) {
  const auto l = static_cast<long long>(low);
  const auto h = static_cast<long long>(high);
  return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

// Lane `k` of a register. (GCC's unmasked extraction leaves a value it
// warns of as unset.)
template <int k>
QALMAINT_WIDE_FOLD inline __m128i Lane(__m512i x) {
  return _mm512_maskz_extracti32x4_epi32(0xF, x, k);
}

QALMAINT_WIDE_FOLD inline __m512i Fold512(__m512i x, __m512i by, __m512i next) {
  // 0x96: the exclusive or of the three.
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, by, 0x00),
                                   _mm512_clmulepi64_epi128(x, by, 0x11), next,
                                   0x96);
}

// The CRC from the state `c` of `n` bytes, at least 256.
QALMAINT_WIDE_FOLD std::uint32_t CrcByWideFolding(std::uint32_t c,
                                                  const std::uint8_t* b,
                                                  std::size_t n) {
  __m512i w0 = _mm512_xor_si512(
      Load512(b),
      _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c))));
  __m512i w1 = Load512(b + 64);
  __m512i w2 = Load512(b + 128);
  __m512i w3 = Load512(b + 192);
  b += 256;
  n -= 256;
  const __m512i sixteen = InEveryLane(kSixteen128Low, kSixteen128High);
  for (; n >= 256; b += 256, n -= 256) {
    w0 = Fold512(w0, sixteen, Load512(b));
    w1 = Fold512(w1, sixteen, Load512(b + 64));
    w2 = Fold512(w2, sixteen, Load512(b + 128));
    w3 = Fold512(w3, sixteen, Load512(b + 192));
  }
  const __m512i four = InEveryLane(kFour128Low, kFour128High);
  const __m512i w = Fold512(Fold512(Fold512(w0, four, w1), four, w2), four, w3);
  const __m128i x0 = Lane<0>(w), x1 = Lane<1>(w), x2 = Lane<2>(w),
                x3 = Lane<3>(w);
  // The upper halves of the wide registers cleared, so that the older
  // instructions that follow, here and in the rest of the program, do not
  // wait on them.
  _mm256_zeroupper();
  return FoldTheRest(x0, x1, x2, x3, b, n);
}
#undef QALMAINT_WIDE_FOLD

// __builtin_cpu_supports counts a feature only where the system saves the
// registers it uses.
bool CanFoldWide() {
  static const bool can = __builtin_cpu_supports("vpclmulqdq") &&
                          __builtin_cpu_supports("avx512f") && CanFold();
  return can;
}
#endif

std::string Hex32(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08" PRIx32, value);
  return text;
}

std::uint32_t ChecksumOfText(std::string_view text) {
  Crc32 crc;
  crc.Update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return crc.value();
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const std::size_t blank = line.find(' ');
    words.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank + 1);
  }
  return words;
}

template <typename T>
bool ParseNumber(std::string_view word, T& value, int base = 10) {
  if (word.empty()) return false;
  const auto [end, error] =
      std::from_chars(word.data(), word.data() + word.size(), value, base);
  return error == std::errc() && end == word.data() + word.size();
}

std::string Figures(std::uint64_t size, const DataFile& file) {
  const std::uint64_t records = size / file.record_size;
  return std::to_string(size) + " bytes, " + std::to_string(records) +
         (records == 1 ? " record" : " records");
}

// An open file of the folder, or nothing where it cannot be opened.
std::unique_ptr<File> OpenToCheck(FileSystem& files, const std::string& name) {
  Result<std::unique_ptr<File>> opened =
      files.Open(name.c_str(), OpenMode::kReadToReplace);
  if (!opened) return nullptr;
  return std::move(*opened);
}

// Whether the file holds exactly what the working file was written with.
bool HoldsWorkingFile(File& file, const IntendedRename& rename,
                      std::uint64_t& size) {
  const Result<std::uint64_t> length = file.Size();
  if (!length) return false;
  size = *length;
  if (size != rename.working_size) return false;
  const Result<std::uint32_t> checksum = ChecksumOf(file, size);
  return checksum && *checksum == rename.working_checksum;
}

}  // namespace

void Crc32::Update(std::span<const std::uint8_t> bytes) {
#ifdef QALMAINT_CRC_FOLDS
  if (bytes.size() >= 256 && CanFoldWide()) {
    state_ = CrcByWideFolding(state_, bytes.data(), bytes.size());
    return;
  }
  if (bytes.size() >= 64 && CanFold()) {
    state_ = CrcByFolding(state_, bytes.data(), bytes.size());
    return;
  }
#endif
  state_ = CrcByTables(state_, bytes.data(), bytes.size());
}

std::string RenamesToFinish(FileSystem& files, const IntentAssessment& a) {
  std::string done;
  for (const IntentAssessment::Step& s : a.steps) {
    if (!done.empty()) done += ", ";
    done += files.NameOnDisk(s.rename->working_name.c_str()) + " to " +
            files.NameOnDisk(s.rename->name.c_str());
    if (!s.rename_working) done += " (renamed already)";
  }
  return done;
}

std::vector<std::string> RefusalLines(const IntentAssessment& a) {
  std::vector<std::string> lines = {
      "an earlier run was stopped while it replaced the data files, and the "
      "files are no longer as it recorded; nothing was changed."};
  lines.insert(lines.end(), a.problems.begin(), a.problems.end());
  lines.insert(lines.end(), a.whole.begin(), a.whole.end());
  if (!a.record.renames.empty()) {
    lines.push_back(
        "to finish it by hand, once you know which files to keep: " +
        a.by_hand);
  }
  return lines;
}

Result<std::uint32_t> ChecksumOf(File& file, std::uint64_t size) {
  Crc32 crc;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t piece = static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer.size(), size - at));
    const Result<std::size_t> got = file.ReadAt(at, {buffer.data(), piece});
    if (!got) return got.status();
    if (*got != piece) return Status::ShortRead();
    crc.Update({buffer.data(), piece});
    at += piece;
  }
  return crc.value();
}

std::string EncodeIntentRecord(const IntentRecord& record) {
  std::string text(kVersionLine);
  text += kLineEnd;
  for (const IntendedRename& r : record.renames) {
    text += "rename " + r.name + ' ' + std::to_string(r.old_file.device) + ' ' +
            std::to_string(r.old_file.index) + ' ' +
            std::to_string(r.old_file.size) + ' ' +
            std::to_string(r.old_file.change_time) + ' ' + r.working_name +
            ' ' + std::to_string(r.working_size) + ' ' +
            Hex32(r.working_checksum);
    text += kLineEnd;
  }
  text += "check " + Hex32(ChecksumOfText(text));
  text += kLineEnd;
  return text;
}

std::variant<IntentRecord, std::string> DecodeIntentRecord(
    std::string_view bytes) {
  std::vector<std::string_view> lines;
  for (std::string_view rest = bytes; !rest.empty();) {
    const std::size_t end = rest.find(kLineEnd);
    if (end == std::string_view::npos) return std::string("it is cut short");
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + kLineEnd.size());
  }
  if (lines.empty()) return std::string("it is empty");
  if (lines.front() != kVersionLine) {
    return std::string("it is not a record of this version of qalmaint");
  }
  const std::vector<std::string_view> check = Words(lines.back());
  std::uint32_t checksum = 0;
  if (lines.size() < 2 || check.size() != 2 || check[0] != "check" ||
      !ParseNumber(check[1], checksum, 16)) {
    return std::string("it is cut short");
  }
  const std::size_t body = bytes.size() - lines.back().size() - kLineEnd.size();
  if (ChecksumOfText(bytes.substr(0, body)) != checksum) {
    return std::string("its checksum does not match its contents");
  }
  IntentRecord record;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::vector<std::string_view> w = Words(lines[i]);
    IntendedRename r;
    if (w.size() != 9 || w[0] != "rename" ||
        !ParseNumber(w[2], r.old_file.device) ||
        !ParseNumber(w[3], r.old_file.index) ||
        !ParseNumber(w[4], r.old_file.size) ||
        !ParseNumber(w[5], r.old_file.change_time) ||
        !ParseNumber(w[7], r.working_size) ||
        !ParseNumber(w[8], r.working_checksum, 16)) {
      return "line " + std::to_string(i + 1) + " cannot be read";
    }
    const DataFile* file = FindDataFile(w[1]);
    if (file == nullptr || w[6] != file->working_name) {
      return "line " + std::to_string(i + 1) +
             " names files that are not the chat's";
    }
    for (const IntendedRename& earlier : record.renames) {
      if (earlier.name == w[1]) {
        return "line " + std::to_string(i + 1) + " names a file twice";
      }
    }
    r.name = w[1];
    r.working_name = w[6];
    record.renames.push_back(std::move(r));
  }
  if (record.renames.empty()) return std::string("it names no file");
  return record;
}

IntentAssessment AssessIntent(FileSystem& files) {
  IntentAssessment a;
  const FileSystem::EntryKind kind = files.KindOfEntry(kIntentRecordName);
  if (kind == FileSystem::EntryKind::kMissing) return a;
  a.verdict = IntentAssessment::Verdict::kRefused;
  const auto refuse = [&](const std::string& why) {
    a.problems.push_back(std::string(kIntentRecordName) + ": " + why +
                         "; it is not acted on");
    return a;
  };
  std::unique_ptr<File> file = OpenToCheck(files, kIntentRecordName);
  if (kind != FileSystem::EntryKind::kRegularFile || !file) {
    return refuse("it cannot be read");
  }
  const Result<std::uint64_t> size = file->Size();
  if (!size) return refuse("it cannot be read");
  if (*size > kLongestRecord) return refuse("it is too long to be a record");
  std::string bytes(static_cast<std::size_t>(*size), '\0');
  const Result<std::size_t> got = file->ReadAt(
      0, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
  if (!got || *got != bytes.size()) return refuse("it cannot be read");
  file.reset();
  std::variant<IntentRecord, std::string> decoded = DecodeIntentRecord(bytes);
  if (const std::string* why = std::get_if<std::string>(&decoded)) {
    return refuse(*why);
  }
  a.record = std::move(std::get<IntentRecord>(decoded));

  bool unbegun = true;
  std::vector<RenameByHand> by_hand;
  for (const IntendedRename& r : a.record.renames) {
    const DataFile& data = *FindDataFile(r.name);
    // The working file first: a data file that is gone takes its case.
    const std::string working = files.NameOnDisk(r.working_name.c_str());
    const std::string name = files.NameOnDisk(r.name.c_str());
    IntentAssessment::Step step{&r};
    const FileSystem::EntryKind old_kind = files.KindOfEntry(r.name.c_str());
    const FileSystem::EntryKind working_kind =
        files.KindOfEntry(r.working_name.c_str());
    std::unique_ptr<File> old_file;
    std::uint64_t old_size = 0;
    bool old_is_recorded = false;
    if (old_kind == FileSystem::EntryKind::kRegularFile) {
      old_file = OpenToCheck(files, r.name);
      if (old_file) {
        const Result<FileIdentity> identity = old_file->Identity();
        old_is_recorded = identity && *identity == r.old_file;
        if (identity) old_size = identity->size;
      }
    }
    if (working_kind != FileSystem::EntryKind::kMissing || !old_is_recorded) {
      unbegun = false;
    }
    if (working_kind == FileSystem::EntryKind::kRegularFile) {
      std::unique_ptr<File> new_file = OpenToCheck(files, r.working_name);
      std::uint64_t new_size = 0;
      if (!new_file || !HoldsWorkingFile(*new_file, r, new_size)) {
        a.problems.push_back(
            working + " (" + Figures(new_size, data) +
            ") is not the working file the replacement wrote (" +
            Figures(r.working_size, data) + ")");
      } else {
        a.whole.push_back(working + " (" + Figures(new_size, data) +
                          ") is whole, as the replacement wrote it");
      }
      step.rename_working = true;
      if (old_kind == FileSystem::EntryKind::kMissing) {
        // Deleted already.
      } else if (old_is_recorded) {
        step.delete_old = true;
      } else {
        a.problems.push_back(
            name +
            (old_file ? " (" + Figures(old_size, data) + ")" : std::string()) +
            " is not the old file the replacement began to delete (" +
            Figures(r.old_file.size, data) + "): another file stands there");
      }
      by_hand.push_back({working, name});
    } else if (working_kind == FileSystem::EntryKind::kMissing) {
      // Renamed already, by the run itself or by hand: the data file must
      // then be the working file.
      std::uint64_t data_size = 0;
      if (old_kind != FileSystem::EntryKind::kRegularFile || !old_file ||
          !HoldsWorkingFile(*old_file, r, data_size)) {
        a.problems.push_back(
            working + " is gone, and " + name +
            (old_file ? " (" + Figures(data_size, data) + ")"
                      : std::string(" (missing)")) +
            " is not the working file the replacement wrote (" +
            Figures(r.working_size, data) + ")");
      }
    } else {
      a.problems.push_back(working + " is not a regular file");
    }
    a.steps.push_back(step);
  }
  a.by_hand = CommandsByHand(by_hand, files.NameOnDisk(kIntentRecordName));
  if (unbegun) {
    a.problems.clear();
    a.steps.clear();
    a.verdict = IntentAssessment::Verdict::kUnbegun;
  } else if (a.problems.empty()) {
    a.verdict = IntentAssessment::Verdict::kFinish;
  }
  return a;
}

}  // namespace qalmaint
