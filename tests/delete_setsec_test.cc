// DELETE and SETSEC: the lookup scan, its screen and the one record it
// changes, run as the real program on real files.
#include "commands/delete_setsec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fault_env.h"
#include "test_support.h"

namespace qalmaint::test {
namespace {

// The five trailing spaces are room for the record number: the first Counter steps back over them
// and leaves the text before them standing.
constexpr char kScanLine[] = "Scanning USERS.QAL...     ";
constexpr char kScanEnd[] = "\nScanning completed.\n";
// Ends the screen only when the walk reached the end of the file; after a confirmed record the
// line about that user is the last one.
constexpr char kDeleteEnd[] = "\nDeletion completed.\n";
constexpr char kSetSecEnd[] = "\nSetSec completed.\n";

std::string DeleteHeader(const std::string& name) {
  return "DELETE - Deleting \"" + name + "\"...\n\n";
}

std::string SetSecHeader(const std::string& name, unsigned level) {
  return "SETSEC - Setting security of \"" + name + "\" to " +
         std::to_string(level) + "...\n\n";
}

// Five columns back, then the record number in five columns.
std::string Counter(int n) {
  // Number 12 gives five backspaces and then "   12", overwriting the last number in place. The
  // highest number a run can show, 32766, still fits the five columns.
  char text[16];
  std::snprintf(text, sizeof text, "%5i", n);
  return std::string("\b\b\b\b\b") + text;
}

std::string Prompt(const std::string& real_name, const std::string& handle) {
  // Starts a new line because the counter left the cursor at the end of the scan line. Two empty
  // names give "Do you mean  ()? ", with two spaces.
  return "\nDo you mean " + real_name + " (" + handle + ")? ";
}

// The screen of a scan over `users` in which the records numbered in
// `offered` are offered and answered no, up to "Scanning completed.".
std::string ScanAnsweredNo(const std::vector<UserRecord>& users,
                           const std::set<int>& offered) {
  // After a no, the scan line is printed afresh and the number of the same record is shown again,
  // so an offered record has its counter twice. Two users with record 0 offered give: scan line,
  // 0, prompt, No, scan line, 0, 1, scan end.
  std::string screen = kScanLine;
  for (int n = 0; n < static_cast<int>(users.size()); ++n) {
    if (offered.count(n) != 0) {
      screen += Counter(n) + Prompt(users[n].RealName(), users[n].Handle()) +
                "No\n" + kScanLine;
    }
    screen += Counter(n);
  }
  return screen + kScanEnd;
}

std::string WithBytes(std::string bytes, std::size_t offset,
                      const std::string& replacement) {
  // The replacement overwrites as many bytes as it has, and the length stays the same provided it
  // ends within the string. An offset beyond the end would throw.
  bytes.replace(offset, replacement.size(), replacement);
  return bytes;
}

// "rook" occurs in both her real name and her handle, but in Tom Rookwood's real name alone; the
// searches in these tests rely on that.
UserRecord IvyRook() { return MakeUser("Ivy Rook", "Rookie"); }
UserRecord TomRookwood() { return MakeUser("Tom Rookwood", "Woody", 25); }

bool AllZero(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  // The last, short block makes read() fail yet still leaves gcount() above 0, so it is checked
  // too; the next read gets nothing and ends the loop.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) ||
         in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      if (block[static_cast<std::size_t>(i)] != 0) return false;
    }
  }
  // False for a file that could not be opened or read to its end, so a missing file does not pass
  // for one full of zeros.
  return in.eof();
}

TEST(Delete, WorkedExampleAnsweredNoThenYes) {
  TempDir dir;
  const std::string before =
      UserFile({IvyRook(), MakeBlankUser(), TomRookwood()});
  dir.Write("USERS.QAL", before);

  // The expected screen is spelled out here instead of being built from the helpers that the other
  // tests use, so a mistake in a helper cannot hide on both sides.
  const RunResult result =
      RunQalmaint(dir.path(), {"DELETE", "rook"}, {.input = "nY"});

  // Ivy Rook matches through her real name and her handle, and is offered
  // once.
  EXPECT_EQ(result.output, std::string(kBanner) +
                               "DELETE - Deleting \"rook\"...\n\n"
                               "Scanning USERS.QAL...     "
                               "\b\b\b\b\b    0"
                               "\nDo you mean Ivy Rook (Rookie)? "
                               "No\nScanning USERS.QAL...     "
                               "\b\b\b\b\b    0"
                               "\b\b\b\b\b    1"
                               "\b\b\b\b\b    2"
                               "\nDo you mean Tom Rookwood (Woody)? "
                               "Yes\n"
                               "\"Tom Rookwood\" has been deleted!\n");
  EXPECT_EQ(result.exit_status, 0);
  // Deleting zeroes the record where it lies, so the file keeps its length and the other records
  // keep their places and numbers.
  EXPECT_EQ(dir.Read("USERS.QAL"),
            WithBytes(before, 2 * UserRecord::kSize, kZeroRecord));
}

TEST(SetSec, ChangesOnlyTheSecurityBytesOfTheConfirmedUser) {
  TempDir dir;
  const std::string before = UserFile({IvyRook(), TomRookwood()});
  dir.Write("USERS.QAL", before);

  // 4660 is 0x1234: both bytes of the level change.
  const RunResult result =
      RunQalmaint(dir.path(), {"SETSEC", "4660", "tom"}, {.input = "y"});

  EXPECT_EQ(result.output, std::string(kBanner) + SetSecHeader("tom", 4660) +
                               kScanLine + Counter(0) + Counter(1) +
                               Prompt("Tom Rookwood", "Woody") + "Yes\n" +
                               "\"Tom Rookwood\" now has a security level of "
                               "4660.\n");
  EXPECT_EQ(result.exit_status, 0);
  // The level is stored low byte first at offset 1111 of the record: 0x34 and then 0x12, here at
  // 2048 + 1111 = 3159 in the file.
  EXPECT_EQ(dir.Read("USERS.QAL"),
            WithBytes(before, UserRecord::kSize + 1111, "\x34\x12"));
}

TEST(Lookup, FileWithoutAWholeRecordIsScannedAndLeftAlone) {
  for (const std::size_t length : {0, 1, 2047}) {
    SCOPED_TRACE(length);
    // 0x41 is the letter A, the name searched for, and the input holds only yes answers: if the
    // incomplete record were read, it would be offered and changed.
    const std::string before(length, '\x41');
    for (const bool delete_command : {true, false}) {
      TempDir dir;
      dir.Write("USERS.QAL", before);
      const RunResult result =
          delete_command
              ? RunQalmaint(dir.path(), {"DELETE", "A"}, {.input = "yyy"})
              : RunQalmaint(dir.path(), {"SETSEC", "9", "A"}, {.input = "yyy"});
      EXPECT_EQ(
          result.output,
          std::string(kBanner) +
              (delete_command
                   ? DeleteHeader("A") + kScanLine + kScanEnd + kDeleteEnd
                   : SetSecHeader("A", 9) + kScanLine + kScanEnd + kSetSecEnd));
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(dir.Read("USERS.QAL"), before);
    }
  }
}

TEST(Lookup, FullWidthTextFieldsEndAtTheirLastByte) {
  const std::string long_name = "Bartholomew Quentin Fitzgerald-Worthingto";
  const std::string long_handle = "TheQuickBrownFoxJumpsOverTheDog";
  // The names must fill their fields to the last byte, 41 and 31 characters, or no field would run
  // into the next and the cases below would prove nothing.
  ASSERT_EQ(long_name.size(), UserRecord::kRealNameWidth);
  ASSERT_EQ(long_handle.size(), UserRecord::kHandleWidth);
  // The real name runs straight into the handle "Quill", and the handle
  // straight into the status text "Out fishing".
  const std::vector<UserRecord> users = {MakeUser(long_name, "Quill"),
                                         MakeUser("Ann Other", long_handle)};
  const std::string before = UserFile(users);

  {
    SCOPED_TRACE("no match across a field's end");
    // Each of these spans two neighbouring fields: "gtoQ" lies across "Worthingto" and "Quill",
    // "dogo" and "DogOut" across "Dog" and "Out fishing". A search that ran on past a full field
    // would find them.
    for (const std::string name : {"gtoQ", "dogo", "DogOut"}) {
      TempDir dir;
      dir.Write("USERS.QAL", before);
      const RunResult result = RunQalmaint(dir.path(), {"DELETE", name});
      EXPECT_EQ(result.output, std::string(kBanner) + DeleteHeader(name) +
                                   ScanAnsweredNo(users, {}) + kDeleteEnd);
      EXPECT_EQ(dir.Read("USERS.QAL"), before);
    }
  }
  {
    SCOPED_TRACE("a full-width real name is matched and printed whole");
    TempDir dir;
    dir.Write("USERS.QAL", before);
    const RunResult result =
        RunQalmaint(dir.path(), {"DELETE", "WORTHINGTO"}, {.input = "y"});
    EXPECT_EQ(result.output, std::string(kBanner) + DeleteHeader("WORTHINGTO") +
                                 kScanLine + Counter(0) +
                                 Prompt(long_name, "Quill") + "Yes\n\"" +
                                 long_name + "\" has been deleted!\n");
    EXPECT_EQ(dir.Read("USERS.QAL"), WithBytes(before, 0, kZeroRecord));
  }
  {
    SCOPED_TRACE("a full-width handle is matched and printed whole");
    TempDir dir;
    dir.Write("USERS.QAL", before);
    const RunResult result = RunQalmaint(dir.path(), {"DELETE", "overthedog"});
    EXPECT_EQ(result.output, std::string(kBanner) + DeleteHeader("overthedog") +
                                 ScanAnsweredNo(users, {1}) + kDeleteEnd);
    // ScanAnsweredNo takes the names from the record's own accessors, so a handle cut short there
    // would be cut on both sides of the comparison above; this looks for the full literal.
    EXPECT_NE(result.output.find(Prompt("Ann Other", long_handle)),
              std::string::npos);
    EXPECT_EQ(dir.Read("USERS.QAL"), before);
  }
}

TEST(Lookup, OnlyAToZFoldAndTheNameMatchesAsOneRun) {
  struct Case {
    std::string search;
    std::vector<UserRecord> users;
    std::set<int> offered;
    std::string shown = "";  // the name upper-cased, as standard error shows it
  };
  // The rows fix what counts as a match: the search may lie in the real name or the handle, but
  // whole in one of them, with spaces counted and words in order. "marl" finds "Marlow" and
  // "MARLIN" but not "Mar Lowe" or "Ma-rl"; "Ansel Marlow" does not find the name written with two
  // spaces.
  const std::vector<Case> cases = {
      {"marl",
       {MakeUser("Ansel Marlow", "Quill"), MakeUser("Bob Stone", "MARLIN"),
        MakeUser("Mar Lowe", "Ma-rl")},
       {0, 1}},
      // 0xE9 and 0xC9 are the small and capital e acute of the code page.
      {"andr\xe9",
       {MakeUser("ANDR\xc9 Roux", "x"), MakeUser("andr\xe9 Roux", "y"),
        MakeUser("ANDR\xe9", "z")},
       {1, 2}},
      {"ANDR\xc9",
       {MakeUser("andr\xe9 Roux", "x"), MakeUser("Andr\xc9", "y")},
       {1}},
      // The bytes just outside a to z and A to Z stay as they are.
      {"`{", {MakeUser("@[ Club", "x"), MakeUser("`{ Club", "y")}, {1}},
      {"@[", {MakeUser("`{ Club", "x"), MakeUser("@[ Club", "y")}, {1}},
      {"Ansel Marlow",
       {MakeUser("AnselMarlow", "a"), MakeUser("Ansel  Marlow", "b"),
        MakeUser("Ansel Marlowe", "c"), MakeUser("Zed", "ansel marlow")},
       {2, 3}},
      {"Marlow Ansel",
       {MakeUser("Ansel Marlow", "Marlow")},
       {},
       "\"MARLOW ANSEL\""},
      {"marlo\x01", {MakeUser("Ansel Marlow", "Marl")}, {}, "\"MARLO\\x01\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    TempDir dir;
    const std::string before = UserFile(c.users);
    dir.Write("USERS.QAL", before);
    const RunResult result = RunQalmaint(dir.path(), {"DELETE", c.search});
    EXPECT_EQ(result.output, std::string(kBanner) + DeleteHeader(c.search) +
                                 ScanAnsweredNo(c.users, c.offered) +
                                 kDeleteEnd);
    EXPECT_EQ(result.exit_status, 0);
    // Without input every offer is declined, so DELETE leaves the file unchanged and the SETSEC
    // run below can use the same folder.
    EXPECT_EQ(dir.Read("USERS.QAL"), before);
    // Whom nobody's name holds, standard error says: the screen alone
    // looks the same as when every user offered was declined.
    const RunResult set = RunQalmaint(dir.path(), {"SETSEC", "5", c.search});
    EXPECT_EQ(set.output, std::string(kBanner) + SetSecHeader(c.search, 5) +
                              ScanAnsweredNo(c.users, c.offered) + kSetSecEnd);
    for (const RunResult& run : {result, set}) {
      // The message shows the search upper-cased, with byte 1 written as \x01, while the header on
      // the screen keeps it as typed. When somebody was offered, standard error stays empty.
      EXPECT_EQ(run.errors, c.offered.empty()
                                ? "qalmaint: no user's real name or handle "
                                  "holds " +
                                      c.shown + "\n"
                                : "");
    }
    EXPECT_EQ(set.exit_status, 0);
    EXPECT_EQ(dir.Read("USERS.QAL"), before);
  }
}

TEST(Lookup, EmptySearchNameOffersBlankRecordsToo) {
  {
    TempDir dir;
    const std::string before =
        UserFile({IvyRook(), UserRecord{}, TomRookwood()});
    dir.Write("USERS.QAL", before);
    // An empty search is found in every name, even an empty one, so the n goes to record 0 and the
    // y to blank record 1.
    const RunResult result =
        RunQalmaint(dir.path(), {"DELETE", ""}, {.input = "ny"});
    EXPECT_EQ(result.output, std::string(kBanner) + DeleteHeader("") +
                                 kScanLine + Counter(0) +
                                 Prompt("Ivy Rook", "Rookie") + "No\n" +
                                 kScanLine + Counter(0) + Counter(1) +
                                 "\nDo you mean  ()? Yes\n"
                                 "\"\" has been deleted!\n");
    EXPECT_EQ(result.exit_status, 0);
    // The confirmed record was all zeros already, so zeroing it leaves the file byte for byte the
    // same.
    EXPECT_EQ(dir.Read("USERS.QAL"), before);
  }
  {
    // The level goes into the blank record, which stays blank.
    TempDir dir;
    dir.Write("USERS.QAL", UserFile({UserRecord{}}));
    const RunResult result =
        RunQalmaint(dir.path(), {"SETSEC", "7", ""}, {.input = "y"});
    EXPECT_EQ(result.output, std::string(kBanner) + SetSecHeader("", 7) +
                                 kScanLine + Counter(0) +
                                 "\nDo you mean  ()? Yes\n"
                                 "\"\" now has a security level of 7.\n");
    // One byte is enough here: the level's high byte, the one after it, is 0 in the blank record
    // and in level 7 alike.
    EXPECT_EQ(dir.Read("USERS.QAL"), WithBytes(kZeroRecord, 1111, "\x07"));
  }
}

TEST(Lookup, OnlyLowerOrCapitalYConfirms) {
  struct Case {
    std::string key;
    bool confirms;
  };
  // The rows with 0x80 added would confirm if the key lost its top bit on the way. The NUL is
  // built with a count because a plain literal would end before it.
  const std::vector<Case> cases = {
      {"y", true},
      {"Y", true},
      {"n", false},
      {"N", false},
      {"\n", false},
      {"\r", false},
      {"\x1b", false},
      {" ", false},
      {"1", false},
      {"j", false},
      {"\xd9", false},  // 'Y' + 0x80
      {"\xf9", false},  // 'y' + 0x80
      {std::string(1, '\0'), false},
      {"\xff", false},
  };
  const std::string before = UserFile({IvyRook()});
  for (const Case& c : cases) {
    // Shown as a number from 0 to 255, since several of these keys do not print; without the
    // unsigned step 0xd9 would come out negative where char is signed.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.key[0])));
    TempDir dir;
    dir.Write("USERS.QAL", before);
    const RunResult result =
        RunQalmaint(dir.path(), {"DELETE", "ivy"}, {.input = c.key});
    const std::string offer = std::string(kBanner) + DeleteHeader("ivy") +
                              kScanLine + Counter(0) +
                              Prompt("Ivy Rook", "Rookie");
    if (c.confirms) {
      EXPECT_EQ(result.output, offer + "Yes\n\"Ivy Rook\" has been deleted!\n");
      EXPECT_EQ(dir.Read("USERS.QAL"), kZeroRecord);
    } else {
      EXPECT_EQ(result.output, offer + "No\n" + kScanLine + Counter(0) +
                                   kScanEnd + kDeleteEnd);
      EXPECT_EQ(dir.Read("USERS.QAL"), before);
    }
    EXPECT_EQ(result.exit_status, 0);
  }
}

TEST(Lookup, InputThatEndsEarlyAnswersEveryLaterPromptNo) {
  const std::vector<UserRecord> users = {IvyRook(), TomRookwood(),
                                         MakeUser("Rook Three", "Castle")};
  const std::string before = UserFile(users);
  // With no input all three prompts meet the end; with "n" the first is answered and the other two
  // meet it. The screen must be the same for both, as an answer that never came counts as no.
  for (const std::string input : {"", "n"}) {
    TempDir dir;
    dir.Write("USERS.QAL", before);
    const RunResult result =
        RunQalmaint(dir.path(), {"SETSEC", "99", "ROOK"}, {.input = input});
    EXPECT_EQ(result.output, std::string(kBanner) + SetSecHeader("ROOK", 99) +
                                 ScanAnsweredNo(users, {0, 1, 2}) + kSetSecEnd);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.Read("USERS.QAL"), before);
  }
}

TEST(Lookup, EachPromptTakesOneCodeOfATwoCodeKey) {
  // A cursor key arrives as a code 0 and a second code: the 0 answers the
  // first prompt no, the second code the next prompt.
  TempDir dir;
  const std::string before = UserFile({IvyRook(), TomRookwood()});
  dir.Write("USERS.QAL", before);
  // The length 2 is needed: without it the string would end at the leading 0 and the program would
  // get no keys at all.
  const RunResult result = RunQalmaint(dir.path(), {"DELETE", "rook"},
                                       {.input = std::string("\0y", 2)});
  EXPECT_EQ(result.output,
            std::string(kBanner) + DeleteHeader("rook") + kScanLine +
                Counter(0) + Prompt("Ivy Rook", "Rookie") + "No\n" + kScanLine +
                Counter(0) + Counter(1) + Prompt("Tom Rookwood", "Woody") +
                "Yes\n" + "\"Tom Rookwood\" has been deleted!\n");
  EXPECT_EQ(dir.Read("USERS.QAL"),
            WithBytes(before, UserRecord::kSize, kZeroRecord));
}

TEST(Lookup, TrailingPartialRecordIsNeverVisitedAndStays) {
  const std::vector<UserRecord> users = {IvyRook(), TomRookwood()};
  // The partial record would match if it were read.
  const std::string partial =
      Bytes(MakeUser("Rook Partial", "Rook")).substr(0, 1000);
  // Two whole records and 1000 bytes make 5096 bytes; 5096 / 2048 rounds down to 2, so the walk
  // covers records 0 and 1 only.
  const std::string before = UserFile(users) + partial;
  {
    TempDir dir;
    dir.Write("USERS.QAL", before);
    const RunResult result = RunQalmaint(dir.path(), {"DELETE", "rook"});
    EXPECT_EQ(result.output, std::string(kBanner) + DeleteHeader("rook") +
                                 ScanAnsweredNo(users, {0, 1}) + kDeleteEnd);
    EXPECT_EQ(dir.Read("USERS.QAL"), before);
  }
  {
    TempDir dir;
    dir.Write("USERS.QAL", before);
    const RunResult result =
        RunQalmaint(dir.path(), {"DELETE", "rook"}, {.input = "ny"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.Read("USERS.QAL"),
              WithBytes(before, UserRecord::kSize, kZeroRecord));
  }
}

TEST(Lookup, ScanEndsAtTheConfirmedRecord) {
  TempDir dir;
  const std::string before = UserFile({IvyRook(), TomRookwood()});
  dir.Write("USERS.QAL", before);
  // The second y has no prompt to answer: Tom Rookwood matches as well but is not offered, and
  // neither of the closing lines appears.
  const RunResult result =
      RunQalmaint(dir.path(), {"SETSEC", "1", "rook"}, {.input = "yy"});
  EXPECT_EQ(result.output, std::string(kBanner) + SetSecHeader("rook", 1) +
                               kScanLine + Counter(0) +
                               Prompt("Ivy Rook", "Rookie") + "Yes\n" +
                               "\"Ivy Rook\" now has a security level of 1.\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Read("USERS.QAL"), WithBytes(before, 1111, "\x01\x00"));
}

// The header holds the name as it was typed, however long: a line longer
// than the 512 bytes that a formatted print first tries must come out
// whole. DELETE's header is 25 bytes and the name, so 486 to 488 give the
// lengths around that size.
TEST(Lookup, HeaderShowsANameOfAnyLengthWhole) {
  const std::vector<UserRecord> users = {IvyRook()};
  const std::string before = UserFile(users);
  // DELETE's header comes to 511, 512 and 513 bytes for the first three lengths. SETSEC's has 41
  // bytes besides the name at a one-digit level, so it is over 512 every time.
  for (const std::size_t length : {486, 487, 488, 600, 5000}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'q');
    for (const bool delete_command : {true, false}) {
      TempDir dir;
      dir.Write("USERS.QAL", before);
      const RunResult result =
          delete_command ? RunQalmaint(dir.path(), {"DELETE", name})
                         : RunQalmaint(dir.path(), {"SETSEC", "9", name});
      ExpectSameText(
          result.output,
          std::string(kBanner) +
              (delete_command ? DeleteHeader(name) : SetSecHeader(name, 9)) +
              ScanAnsweredNo(users, {}) +
              (delete_command ? kDeleteEnd : kSetSecEnd));
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(dir.Read("USERS.QAL"), before);
    }
  }
}

TEST(Lookup, MissingUserFileIsReported) {
  for (const bool delete_command : {true, false}) {
    TempDir dir;
    const RunResult result =
        delete_command ? RunQalmaint(dir.path(), {"DELETE", "rook"})
                       : RunQalmaint(dir.path(), {"SETSEC", "5", "rook"});
    // The header is already out when the file turns out to be missing, and the reason follows it
    // on the screen, with exit status 1.
    EXPECT_EQ(result.output, std::string(kBanner) +
                                 (delete_command ? DeleteHeader("rook")
                                                 : SetSecHeader("rook", 5)) +
                                 "Can't open USERS.QAL!  Aborting...\n");
    EXPECT_EQ(result.exit_status, 1);
    // A run on a missing file must not leave a new, empty USERS.QAL behind.
    EXPECT_TRUE(dir.List().empty());
  }
}

TEST(Lookup, UserFileOf32768RecordsIsRefused) {
  for (const bool delete_command : {true, false}) {
    TempDir dir;
    WriteSparseUserFile(dir, 32768);
    // The empty name would match record 0 and the y would confirm it, so a run that got past the
    // size check would show a prompt, and SETSEC would leave a 5 that AllZero finds.
    const RunResult result =
        delete_command
            ? RunQalmaint(dir.path(), {"DELETE", ""}, {.input = "y"})
            : RunQalmaint(dir.path(), {"SETSEC", "5", ""}, {.input = "y"});
    EXPECT_EQ(result.output,
              std::string(kBanner) +
                  (delete_command ? DeleteHeader("") : SetSecHeader("", 5)) +
                  "USERS.QAL has too many records!  Aborting...\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(dir.Length("USERS.QAL"), 32768u * 2048);
    EXPECT_TRUE(AllZero(dir / "USERS.QAL"));
  }
}

TEST(Lookup, UserFileOf32767RecordsIsWalkedToTheEnd) {
  TempDir dir;
  WriteSparseUserFile(dir, 32767);
  const RunResult result = RunQalmaint(dir.path(), {"DELETE", "nobody"});
  std::string expected =
      std::string(kBanner) + DeleteHeader("nobody") + kScanLine;
  // The numbers run from 0 to 32766, the last record of the largest file that is accepted; blank
  // records are counted on the screen too.
  for (int n = 0; n < 32767; ++n) expected += Counter(n);
  expected += std::string(kScanEnd) + kDeleteEnd;
  ExpectSameText(result.output, expected);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Length("USERS.QAL"), 32767u * 2048);
  EXPECT_TRUE(AllZero(dir / "USERS.QAL"));
}

// One confirmed DELETE does seven operations on the file: open, length, a
// read of records 0 and 1 together, after the answer no a read from record 1
// on, the write of record 1, sync and close. Each in turn is made to fail,
// and then each record is given a bad spot that no read gets past.
TEST(Lookup, EveryFailingFileOperationStopsTheRunSafely) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const std::string before = UserFile({IvyRook(), TomRookwood()});
  const std::string deleted = WithBytes(before, UserRecord::kSize, kZeroRecord);
  const std::string header = DeleteHeader("rook");
  // Ends at the repeated counter of record 0. A counter is shown only once its record has been
  // read, so a failing read of record 1 stops the screen right here.
  const std::string first_offer = kScanLine + Counter(0) +
                                  Prompt("Ivy Rook", "Rookie") + "No\n" +
                                  kScanLine + Counter(0);
  const std::string second_offer =
      first_offer + Counter(1) + Prompt("Tom Rookwood", "Woody") + "Yes\n";
  const std::string done =
      header + second_offer + "\"Tom Rookwood\" has been deleted!\n";
  const std::string cant_read = "Can't read USERS.QAL!  Aborting...\n";
  const std::string cant_write = "Can't write USERS.QAL!  Aborting...\n";
  struct Case {
    // The operation that fails, counted from 1; 0 lets all of them succeed.
    int fail_at;
    int bad_record;  // the record with a bad spot in its middle, or -1
    std::string output;
    // Points to before or deleted, whichever the file must equal after the run.
    const std::string* file;
  };
  const std::vector<Case> cases = {
      {1, -1, header + "Can't open USERS.QAL!  Aborting...\n", &before},
      {2, -1, header + cant_read, &before},
      // A read of several records that fails is made again record by
      // record, which here gets every record whole.
      {3, -1, done, &deleted},
      {4, -1, done, &deleted},
      {5, -1, header + second_offer + cant_write, &before},
      // The record was written, but the disk did not confirm it.
      {6, -1, header + second_offer + cant_write, &deleted},
      {7, -1, header + second_offer + cant_write, &deleted},
      {0, -1, done, &deleted},
      // The run has no eighth operation: the rows above fail every one.
      {8, -1, done, &deleted},
      // The walk stops at the record it cannot read, whatever it read
      // around it.
      {0, 0, header + kScanLine + cant_read, &before},
      // Record 0 still lies in the buffer and would match: nothing may be
      // offered or written from it.
      {0, 1, header + first_offer + cant_read, &before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fail_at) + " " +
                 std::to_string(c.bad_record));
    TempDir dir;
    dir.Write("USERS.QAL", before);
    // The command runs inside the test process, so that its file operations can be made to fail;
    // it is called below the level that prints the banner, which the expected output therefore
    // lacks. The keys answer no to record 0 and yes to record 1.
    FaultEnv env(c.fail_at, "ny");
    if (c.bad_record >= 0) {
      // Byte 1000 lies well inside the 2048-byte record, so a read that covers the record hits it,
      // be it of one record or several.
      env.AddBadSpot(
          "USERS.QAL",
          static_cast<std::uint64_t>(c.bad_record) * UserRecord::kSize + 1000);
    }
    Outcome outcome;
    {
      InFolder in(dir.path());
      outcome = DeleteUser(env, env, "rook");
    }
    EXPECT_EQ(env.output(), c.output);
    // Only the full closing message goes with kCompleted. A failed sync or close gives kFailed
    // although the record was written, so kFailed does not mean that the file is unchanged.
    EXPECT_EQ(outcome,
              c.output == done ? Outcome::kCompleted : Outcome::kFailed);
    EXPECT_EQ(dir.Read("USERS.QAL"), *c.file);
  }
}

}  // namespace
}  // namespace qalmaint::test
