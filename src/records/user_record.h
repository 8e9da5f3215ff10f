// USERS.QAL: one 2048-byte record per user, no header. The chat program owns
// almost every byte; this program knows eight fields and carries the rest
// through untouched.
#ifndef QALMAINT_RECORDS_USER_RECORD_H_
#define QALMAINT_RECORDS_USER_RECORD_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "records/byte_order.h"

namespace qalmaint {

inline constexpr char kUserFileName[] = "USERS.QAL";
inline constexpr char kUserWorkingFileName[] = "USERS.NEW";

// Record numbers in the user file are signed 16-bit numbers, as the chat
// has them; a larger file cannot be walked without the count wrapping.
inline constexpr std::int64_t kMaxUserRecords = 32767;

// A date as the chat stores it: the day before the month, every field signed.
struct CalendarDate {
  static constexpr std::size_t kSize = 4;
  static constexpr std::size_t kYear = 0, kDay = 2, kMonth = 3;

  std::int16_t year = 0;
  std::int8_t day = 0;
  std::int8_t month = 0;

  static CalendarDate Decode(const std::uint8_t* p) {
    return CalendarDate{static_cast<std::int16_t>(DecodeFixed16(p + kYear)),
                        static_cast<std::int8_t>(p[kDay]),
                        static_cast<std::int8_t>(p[kMonth])};
  }
  void Encode(std::uint8_t* p) const {
    EncodeFixed16(p + kYear, static_cast<std::uint16_t>(year));
    p[kDay] = static_cast<std::uint8_t>(day);
    p[kMonth] = static_cast<std::uint8_t>(month);
  }
};

// One user of the chat, exactly as it lies in the user file.
struct UserRecord {
  static constexpr std::size_t kSize = 2048;
  static constexpr std::size_t kRealName = 0, kRealNameWidth = 41;
  static constexpr std::size_t kHandle = 41, kHandleWidth = 31;
  static constexpr std::size_t kStatusText = 72, kStatusTextWidth = 31;
  static constexpr std::size_t kLastEntered = 917;
  static constexpr std::size_t kStatusBits = 926;
  static constexpr std::size_t kZorbitTotal = 1107;
  static constexpr std::size_t kSecurity = 1111;
  static constexpr std::size_t kBioFilledOut = 1184;
  // Status clearing keeps only the lower four flag bits.
  static constexpr std::uint8_t kStatusBitsKept = 0x0F;

  std::array<std::uint8_t, kSize> bytes{};

  // A record whose real name is empty is a deleted user, whatever else it
  // holds.
  bool IsBlank() const { return bytes[kRealName] == 0; }
  void Blank() { bytes.fill(0); }

  std::string RealName() const { return Text(kRealName, kRealNameWidth); }
  std::string Handle() const { return Text(kHandle, kHandleWidth); }
  void SetRealName(std::string_view v) {
    SetText(kRealName, kRealNameWidth, v);
  }
  void SetHandle(std::string_view v) { SetText(kHandle, kHandleWidth, v); }
  std::string StatusText() const { return Text(kStatusText, kStatusTextWidth); }
  void SetStatusText(std::string_view v) {
    SetText(kStatusText, kStatusTextWidth, v);
  }

  CalendarDate LastEntered() const {
    return CalendarDate::Decode(&bytes[kLastEntered]);
  }
  void SetLastEntered(const CalendarDate& d) { d.Encode(&bytes[kLastEntered]); }

  std::uint8_t StatusBits() const { return bytes[kStatusBits]; }
  void SetStatusBits(std::uint8_t v) { bytes[kStatusBits] = v; }

  std::uint32_t ZorbitTotal() const {
    return DecodeFixed32(&bytes[kZorbitTotal]);
  }
  void SetZorbitTotal(std::uint32_t v) {
    EncodeFixed32(&bytes[kZorbitTotal], v);
  }

  std::uint16_t Security() const { return DecodeFixed16(&bytes[kSecurity]); }
  void SetSecurity(std::uint16_t v) { EncodeFixed16(&bytes[kSecurity], v); }

  std::uint8_t BioFilledOut() const { return bytes[kBioFilledOut]; }
  void SetBioFilledOut(std::uint8_t v) { bytes[kBioFilledOut] = v; }

  void ClearStatus() {
    std::fill_n(&bytes[kStatusText], kStatusTextWidth, 0);
    bytes[kStatusBits] &= kStatusBitsKept;
  }

 private:
  // A text field ends at its first NUL, or at its last byte when it has none.
  std::string Text(std::size_t offset, std::size_t width) const {
    const auto* begin = reinterpret_cast<const char*>(&bytes[offset]);
    return std::string(begin, strnlen(begin, width));
  }
  void SetText(std::size_t offset, std::size_t width, std::string_view v) {
    std::fill_n(&bytes[offset], width, 0);
    std::memcpy(&bytes[offset], v.data(), std::min(v.size(), width));
  }
};

}  // namespace qalmaint

#endif  // QALMAINT_RECORDS_USER_RECORD_H_
