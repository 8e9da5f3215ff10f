// The record layouts, checked against the bytes the chat program writes:
// every field at its offset, little-endian, and nothing else touched.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "records/bio_records.h"
#include "records/user_record.h"
#include "test_support.h"

namespace qalmaint {
namespace {

// These sizes are checked at compile time, so a record that gains padding or a field of another
// width stops the build before any test runs. The tests below lean on them: the last index entry,
// 99, starts at byte 396 and ends exactly at 400.
static_assert(UserRecord::kSize == 2048);
static_assert(sizeof(UserRecord{}.bytes) == 2048);
static_assert(sizeof(BioIndexRecord{}.bytes) == 400);
static_assert(sizeof(BioResponseRecord{}.bytes) == 128);
static_assert(CalendarDate::kSize == 4);

using test::PatternedUser;

// Lays bytes into a record by hand, as the chat program would have.
void Put(UserRecord& record, std::size_t offset,
         std::initializer_list<std::uint8_t> bytes) {
  // The bytes go in without any setter, so what a test expects does not depend on the code it
  // checks.
  for (std::uint8_t b : bytes) record.bytes[offset++] = b;
}

TEST(UserRecordLayout, NumbersAndTheDateLieLittleEndianAtTheirOffsets) {
  const UserRecord before = PatternedUser();
  UserRecord written = before;
  written.SetZorbitTotal(1000);
  written.SetSecurity(100);
  // The braces give year, day, month, the same order as in the stored bytes.
  written.SetLastEntered({1995, 14, 3});
  written.SetStatusBits(0x5A);
  written.SetBioFilledOut(0);
  // The expected record starts from the same bytes as the written one, and all 2048 are compared,
  // so a change outside the five fields shows up too.
  UserRecord expected = before;
  Put(expected, 1107, {0xE8, 0x03, 0x00, 0x00});
  Put(expected, 1111, {0x64, 0x00});
  // 1995 is 0x07CB, stored low byte first as CB 07; day 14 (0E) and month 3 take one byte each.
  Put(expected, 917, {0xCB, 0x07, 0x0E, 0x03});
  Put(expected, 926, {0x5A});
  Put(expected, 1184, {0x00});
  EXPECT_EQ(written.bytes, expected.bytes);

  // Reading starts from hand-laid bytes, not from the setters' output, so an error shared by a
  // setter and its getter cannot cancel out.
  UserRecord read;
  Put(read, 1107, {0xE8, 0x03, 0x00, 0x00});
  Put(read, 1111, {0x64, 0x00});
  Put(read, 917, {0xCB, 0x07, 0x0E, 0x03});
  // 0xAB has its top bit set, so a getter that returned it as a signed byte would give -85 and
  // fail.
  Put(read, 926, {0xAB});
  Put(read, 1184, {0x01});
  EXPECT_EQ(read.ZorbitTotal(), 1000u);
  EXPECT_EQ(read.Security(), 100);
  EXPECT_EQ(read.LastEntered().year, 1995);  // 14 March 1995: day, then month
  EXPECT_EQ(read.LastEntered().day, 14);
  EXPECT_EQ(read.LastEntered().month, 3);
  EXPECT_EQ(read.StatusBits(), 0xAB);
  EXPECT_EQ(read.BioFilledOut(), 1);

  // All 32 and 16 bits count unsigned; the date's fields are signed.
  UserRecord top;
  Put(top, 1107, {0xFF, 0xFF, 0xFF, 0xFF});
  Put(top, 1111, {0xFF, 0xFF});
  Put(top, 917, {0xFF, 0xFF, 0x80, 0xFF});
  EXPECT_EQ(top.ZorbitTotal(), 4294967295u);
  EXPECT_EQ(top.Security(), 65535);
  EXPECT_EQ(top.LastEntered().year, -1);
  EXPECT_EQ(top.LastEntered().day, -128);
  EXPECT_EQ(top.LastEntered().month, -1);
}

TEST(UserRecordLayout, TextFieldsEndAtTheirNulOrTheirWidth) {
  UserRecord record = PatternedUser();
  // 41 characters and no NUL: the real name fills its field to the handle.
  const std::string long_name = "Bartholomew Ansel Marlow-Quade of Vennick";
  ASSERT_EQ(long_name.size(), 41u);
  std::memcpy(&record.bytes[0], long_name.data(), 41);
  // The count of 5 takes in one NUL, which ends the handle; the bytes after it keep their earlier
  // contents.
  std::memcpy(&record.bytes[41], "Marl\0", 5);
  EXPECT_EQ(record.RealName(), long_name);
  EXPECT_EQ(record.Handle(), "Marl");

  // 31 characters and no NUL: the handle ends where the status text begins.
  const std::string handle31 = "TheVeryLongestHandleOfThemAllXY";
  ASSERT_EQ(handle31.size(), 31u);
  std::memcpy(&record.bytes[41], handle31.data(), 31);
  EXPECT_EQ(record.Handle(), handle31);
  // The name still has no NUL, so only its width of 41 keeps the reader from running on into the
  // handle.
  EXPECT_EQ(record.RealName(), long_name);

  // Inside a field the first NUL ends it, whatever follows.
  std::memcpy(&record.bytes[0], "Ansel\0Marlow", 12);
  EXPECT_EQ(record.RealName(), "Ansel");

  // Written names are NUL-padded to the width and cut at it.
  UserRecord written = PatternedUser();
  written.SetRealName("Ansel Marlow");
  // This is 39 characters for a field of 31, so the last 8 must be dropped.
  written.SetHandle(handle31 + "overflow");
  // The array starts zeroed, so the 29 bytes after the 12-character name must be NUL as well.
  std::array<std::uint8_t, 72> names{};
  std::memcpy(names.data(), "Ansel Marlow", 12);
  std::memcpy(names.data() + 41, handle31.data(), 31);
  EXPECT_EQ(std::memcmp(written.bytes.data(), names.data(), names.size()), 0);
  // Byte 72 is the first past the handle; a terminator written after a full handle would land
  // here.
  EXPECT_EQ(written.bytes[72], PatternedUser().bytes[72]);
}

TEST(UserRecordLayout, OnlyTheFirstByteDecidesBlank) {
  UserRecord blank_but_full;
  blank_but_full.bytes.fill(0xFF);
  blank_but_full.bytes[0] = 0;
  EXPECT_TRUE(blank_but_full.IsBlank());

  UserRecord live_but_empty;
  live_but_empty.bytes[0] = 'A';
  EXPECT_FALSE(live_but_empty.IsBlank());

  UserRecord high_first_byte;
  // As a signed char 0x80 is negative, so a blank check that asked for a value above zero would
  // wrongly pass over this record.
  high_first_byte.bytes[0] = 0x80;
  EXPECT_FALSE(high_first_byte.IsBlank());

  UserRecord blanked = PatternedUser();
  blanked.Blank();
  // Blanking resets the whole record, although its first byte alone would make it count as blank.
  EXPECT_EQ(blanked.bytes, UserRecord{}.bytes);
  EXPECT_TRUE(blanked.IsBlank());
}

TEST(UserRecordLayout, ClearStatusClearsTheTextAndTheUpperFlagBitsOnly) {
  const UserRecord before = test::MakeUser("Ansel Marlow", "Marl");
  // These two checks keep the test from passing emptily: there must be status text and upper flag
  // bits to clear.
  ASSERT_EQ(before.bytes[926], 0xAB);
  ASSERT_NE(before.bytes[72], 0);
  UserRecord expected = before;
  for (std::size_t i = 72; i < 72 + 31; ++i) expected.bytes[i] = 0;
  // 0xAB is 1010 1011; the upper half goes and the lower half, 1011, stays, which gives 0x0B.
  expected.bytes[926] = 0x0B;

  UserRecord cleared = before;
  cleared.ClearStatus();
  EXPECT_EQ(cleared.bytes, expected.bytes);
}

TEST(BioIndexRecordLayout, EntryKIsSigned32BitLittleEndianAtByte4K) {
  BioIndexRecord written;
  written.SetEntry(0, 1);
  // Four different bytes show any mix-up in byte order, which a value such as 1 could partly hide.
  written.SetEntry(1, 0x01020304);
  written.SetEntry(50, 1000);
  written.SetEntry(98, -2);
  written.SetEntry(99, INT32_MIN);
  // Entries that are never set stay zero here, so a write that strays into a neighbour fails the
  // comparison.
  std::array<std::uint8_t, 400> expected{};
  const auto put = [&](std::size_t at, std::initializer_list<std::uint8_t> b) {
    for (std::uint8_t v : b) expected[at++] = v;
  };
  put(0, {0x01, 0x00, 0x00, 0x00});
  put(4, {0x04, 0x03, 0x02, 0x01});
  put(200, {0xE8, 0x03, 0x00, 0x00});
  // Entry 98 starts at 4 * 98 = 392, and -2 in two's complement is 0xFFFFFFFE, low byte first.
  put(392, {0xFE, 0xFF, 0xFF, 0xFF});
  put(396, {0x00, 0x00, 0x00, 0x80});
  EXPECT_EQ(written.bytes, expected);

  BioIndexRecord read;
  read.bytes = expected;
  EXPECT_EQ(read.Entry(0), 1);
  EXPECT_EQ(read.Entry(1), 0x01020304);
  EXPECT_EQ(read.Entry(2), 0);
  EXPECT_EQ(read.Entry(50), 1000);
  EXPECT_EQ(read.Entry(98), -2);
  EXPECT_EQ(read.Entry(99), INT32_MIN);
}

}  // namespace
}  // namespace qalmaint
