// The biography files: BIOIDX.QAL holds one index record per user record of
// USERS.QAL, in the same order; BIORESP.QAL holds the responses the index
// entries refer to by their 1-based position.
#ifndef QALMAINT_RECORDS_BIO_RECORDS_H_
#define QALMAINT_RECORDS_BIO_RECORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "records/byte_order.h"

namespace qalmaint {

inline constexpr char kBioIndexFileName[] = "BIOIDX.QAL";
inline constexpr char kBioIndexWorkingFileName[] = "BIOIDX.NEW";
inline constexpr char kBioResponseFileName[] = "BIORESP.QAL";
inline constexpr char kBioResponseWorkingFileName[] = "BIORESP.NEW";

// An index entry: 0 for no response, v for the response record at
// (v - 1) * 128. Values beyond the response file, and negative ones, refer to
// nothing.
using ResponseRef = std::int32_t;

// One user's biography: 100 references, nothing else.
struct BioIndexRecord {
  static constexpr std::size_t kEntries = 100;
  static constexpr std::size_t kEntrySize = 4;
  static constexpr std::size_t kSize = kEntries * kEntrySize;

  std::array<std::uint8_t, kSize> bytes{};

  ResponseRef Entry(std::size_t k) const {
    return static_cast<ResponseRef>(DecodeFixed32(&bytes[k * kEntrySize]));
  }
  void SetEntry(std::size_t k, ResponseRef v) {
    EncodeFixed32(&bytes[k * kEntrySize], static_cast<std::uint32_t>(v));
  }
};

// One stored response, never looked into: it moves whole.
struct BioResponseRecord {
  static constexpr std::size_t kSize = 128;
  std::array<std::uint8_t, kSize> bytes{};
};

}  // namespace qalmaint

#endif  // QALMAINT_RECORDS_BIO_RECORDS_H_
