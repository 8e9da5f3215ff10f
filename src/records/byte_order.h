// The data files are little-endian whatever the machine: integers are put
// together and taken apart byte by byte, never by casting a buffer. A
// machine that is little-endian itself reads and writes 32 bits as one copy
// of the four bytes, where the compiler may not see that the bytes make one
// load or store: BIOPACK reads and writes millions of entries.
#ifndef QALMAINT_RECORDS_BYTE_ORDER_H_
#define QALMAINT_RECORDS_BYTE_ORDER_H_

#include <bit>
#include <cstdint>
#include <cstring>

namespace qalmaint {

inline std::uint16_t DecodeFixed16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t DecodeFixed32(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
  }
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void EncodeFixed16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void EncodeFixed32(std::uint8_t* p, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &value, sizeof value);
    return;
  }
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value >> 16);
  p[3] = static_cast<std::uint8_t>(value >> 24);
}

}  // namespace qalmaint

#endif  // QALMAINT_RECORDS_BYTE_ORDER_H_
