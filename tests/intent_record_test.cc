// A replacement stopped between its deletions and its renames: its record,
// what the next command does with it, and what nothing may ever do, which
// is empty the only copy of the users.
#include "rules/intent_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/pack.h"
#include "commands/replacement.h"
#include "fault_env.h"
#include "test_support.h"

namespace qalmaint::test {
namespace {

using Files = TempDir::Files;

// Five users, the second blank, each with a biography of their own: index
// record i refers to response i + 1, which holds the user's number.
struct Board {
  Files before;
  std::string packed_users, packed_index;

  Board() {
    std::vector<UserRecord> users;
    for (int i = 0; i < 5; ++i) {
      const UserRecord user =
          i == 1 ? MakeBlankUser()
                 : MakeUser("User " + std::to_string(i),
                            std::string("h").append(std::to_string(i)));
      const std::string index = Bytes(MakeIndex({i + 1}));
      before["USERS.QAL"] += Bytes(user);
      before["BIOIDX.QAL"] += index;
      before["BIORESP.QAL"] += Bytes(MakeResponse(i));
      if (i != 1) {
        packed_users += Bytes(user);
        packed_index += index;
      }
    }
  }
};

// Lays the board in the empty folder and kills PACK at operation `at`;
// false when the run has no such operation.
bool KillPackAt(const TempDir& dir, const Board& board, int at) {
  dir.Lay(board.before);
  InFolder in(dir.path());
  FaultEnv env(0);
  env.CrashAt(at, Crash::kKill);
  try {
    PackUsers(env, env, PackOptions{});
  } catch (const ProcessDied&) {
  }
  return env.crashed();
}

// Kills PACK at the first operation after which `stop` holds of the folder,
// and tells which that was; 0 when none is.
int KillPackWhen(const TempDir& dir, const Board& board,
                 bool (*stop)(const TempDir&)) {
  for (int at = 1;; ++at) {
    for (const std::string& name : dir.List()) {
      std::remove((dir / name).c_str());
    }
    if (!KillPackAt(dir, board, at)) return 0;
    if (stop(dir)) return at;
  }
}

RunResult RunQalinfo(const std::string& dir,
                     const std::vector<std::string>& args) {
  return RunProgram(QalinfoUnderTest(), dir, args);
}

bool FirstDeletionDone(const TempDir& dir) {
  return !dir.Exists("USERS.QAL") && dir.Exists("BIOIDX.QAL");
}

// The line of standard error that gives the commands for finishing by hand.
std::string ByHand(const std::string& errors) {
  const std::string lead =
      "qalmaint: to finish it by hand, once you know which files to keep: ";
  const std::size_t at = errors.find(lead);
  if (at == std::string::npos) return {};
  const std::size_t end = errors.find('\n', at);
  return errors.substr(at + lead.size(), end - at - lead.size());
}

// The record's checksum is the CRC-32 of zip and PNG, whatever the pieces
// the bytes come in: the check value of "123456789", and runs of every
// length up to 1100 bytes and some longer ones, from every alignment, given
// whole or in pieces, against the CRC a bit at a time. The lengths take in
// each way of folding the bytes and where one gives way to the next (64,
// 256, and the steps of 256 bytes with 0 to 255 after them); the pieces of
// 256 bytes and more start the folding from a state left by those before.
TEST(IntentRecord, TheChecksumIsCrc32) {
  const auto crc = [](std::string_view text, std::size_t piece) {
    Crc32 sum;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      const std::string_view part = text.substr(at, piece);
      sum.Update(
          {reinterpret_cast<const std::uint8_t*>(part.data()), part.size()});
    }
    return sum.value();
  };
  const auto bit_by_bit = [](std::string_view text) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char byte : text) {
      c ^= static_cast<unsigned char>(byte);
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
  };
  EXPECT_EQ(crc("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc("", 1), 0u);
  std::string bytes;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245 + 12345;
    bytes += static_cast<char>(seed >> 24);
  }
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
  for (const std::size_t n : {1535, 1536, 1537, 4096, 4099, 19990}) {
    lengths.push_back(n);
  }
  for (const std::size_t n : lengths) {
    for (std::size_t start = 0; start < 8; ++start) {
      const std::string_view run = std::string_view(bytes).substr(start, n);
      const std::uint32_t expected = bit_by_bit(run);
      ASSERT_EQ(crc(run, std::max<std::size_t>(n, 1)), expected)
          << n << " bytes from " << start;
      for (const std::size_t piece : {1, 13, 64, 100, 256, 300, 700}) {
        ASSERT_EQ(crc(run, piece), expected)
            << n << " bytes from " << start << " in pieces of " << piece;
      }
    }
  }
  // 0xFF bytes and zeros, where a fault in the folding of a long run shows.
  for (const char fill : {'\0', '\xFF'}) {
    const std::string run(5000, fill);
    EXPECT_EQ(crc(run, run.size()), bit_by_bit(run));
  }
}

// The chat, started on the half-replaced folder, makes itself an empty user
// file. Neither qalmaint nor qalinfo may take that for the users: both
// refuse with status 5, name both files, and the commands they give finish
// the job by hand with every user and biography in place.
TEST(IntentRecord, AnEmptyUserFileMadeAfterTheStopIsRefused) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const Board board;
  TempDir dir;
  ASSERT_TRUE(KillPackWhen(dir, board, FirstDeletionDone));
  dir.Write("USERS.QAL", "");
  const Files planted = dir.Snapshot();

  for (const char* command : {"PACK", "BIOPACK"}) {
    SCOPED_TRACE(command);
    const RunResult pack = RunQalmaint(dir.path(), {command});
    EXPECT_EQ(pack.exit_status, 5);
    EXPECT_TRUE(pack.output.ends_with(
        "USERS.NEW waits to be renamed to USERS.QAL!  Aborting...\n"))
        << pack.output;
    EXPECT_NE(pack.errors.find("qalmaint: USERS.QAL (0 bytes, 0 records) is "
                               "not the old file the replacement began to "
                               "delete (10240 bytes, 5 records): another file "
                               "stands there\n"),
              std::string::npos)
        << pack.errors;
    EXPECT_NE(pack.errors.find("qalmaint: USERS.NEW (8192 bytes, 4 records) "
                               "is whole, as the replacement wrote it\n"),
              std::string::npos)
        << pack.errors;
    EXPECT_TRUE(dir.Snapshot() == planted) << "a file was changed";
  }
  if (!QalinfoUnderTest().empty()) {
    const RunResult info = RunQalinfo(dir.path(), {"check"});
    EXPECT_EQ(info.exit_status, 5);
    EXPECT_NE(info.errors.find("USERS.QAL (0 bytes, 0 records) is not the old "
                               "file"),
              std::string::npos)
        << info.errors;
    EXPECT_TRUE(dir.Snapshot() == planted);
  }

  const std::string by_hand = ByHand(RunQalmaint(dir.path(), {"PACK"}).errors);
  EXPECT_EQ(by_hand,
            "mv USERS.NEW USERS.QAL; mv BIOIDX.NEW BIOIDX.QAL; rm "
            "QALMAINT.JNL;");
  ASSERT_EQ(std::system(("cd '" + dir.path() + "' && " + by_hand).c_str()), 0);
  const RunResult pack = RunQalmaint(dir.path(), {"PACK"});
  EXPECT_EQ(pack.exit_status, 0) << pack.output << pack.errors;
  EXPECT_TRUE(dir.Read("USERS.QAL") == board.packed_users);
  EXPECT_TRUE(dir.Read("BIOIDX.QAL") == board.packed_index);
  EXPECT_TRUE(dir.Read("BIORESP.QAL") == board.before.at("BIORESP.QAL"));
}

// The same refusal on either system, from a record laid by hand that names
// no file of the folder as the old one: the line of commands it gives,
// typed into the system's shell (cmd.exe for the Windows build), finishes
// the job, and PACK then runs on the users as they were packed.
TEST(IntentRecord, TheCommandsByHandRunInTheSystemsShell) {
  const Board board;
  const auto rename = [](const char* name, const char* working,
                         const std::string& bytes) {
    Crc32 crc;
    crc.Update(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return IntendedRename{name, working, FileIdentity{}, bytes.size(),
                          crc.value()};
  };
  const IntentRecord record = {
      {rename("USERS.QAL", "USERS.NEW", board.packed_users),
       rename("BIOIDX.QAL", "BIOIDX.NEW", board.packed_index)}};
  TempDir dir;
  dir.Lay({{"USERS.QAL", ""},
           {"USERS.NEW", board.packed_users},
           {"BIOIDX.NEW", board.packed_index},
           {"BIORESP.QAL", board.before.at("BIORESP.QAL")},
           {"QALMAINT.JNL", EncodeIntentRecord(record)}});

  const RunResult refused = RunQalmaint(dir.path(), {"PACK"});
  EXPECT_EQ(refused.exit_status, 5) << refused.errors;
  const std::string by_hand = ByHand(refused.errors);
  EXPECT_EQ(by_hand, TestingWindowsBuild()
                         ? "cmd /c \"move /Y USERS.NEW USERS.QAL && move /Y "
                           "BIOIDX.NEW BIOIDX.QAL && del QALMAINT.JNL\""
                         : "mv USERS.NEW USERS.QAL; mv BIOIDX.NEW BIOIDX.QAL; "
                           "rm QALMAINT.JNL;");
  RunInSystemShell(dir.path(), by_hand);
  const RunResult pack = RunQalmaint(dir.path(), {"PACK"});
  EXPECT_EQ(pack.exit_status, 0) << pack.output << pack.errors;
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"BIOIDX.QAL", "BIORESP.QAL",
                                                  "USERS.QAL"}));
  EXPECT_TRUE(dir.Read("USERS.QAL") == board.packed_users);
  EXPECT_TRUE(dir.Read("BIOIDX.QAL") == board.packed_index);
}

// The sysop makes only the first of the renames; the next PACK finishes the
// second itself and then packs, every user with their own biography.
TEST(IntentRecord, AReplacementRenamedHalfByHandIsFinished) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const Board board;
  TempDir dir;
  ASSERT_TRUE(KillPackWhen(dir, board, FirstDeletionDone));
  ASSERT_EQ(
      std::rename((dir / "USERS.NEW").c_str(), (dir / "USERS.QAL").c_str()), 0);
  const RunResult pack = RunQalmaint(dir.path(), {"PACK"});
  EXPECT_EQ(pack.exit_status, 0) << pack.output << pack.errors;
  EXPECT_TRUE(pack.output.ends_with("\nPack completed.\n")) << pack.output;
  EXPECT_EQ(pack.errors,
            "qalmaint: finished the replacement that an earlier run had "
            "begun: USERS.NEW to USERS.QAL (renamed already), BIOIDX.NEW to "
            "BIOIDX.QAL.\n");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"BIOIDX.QAL", "BIORESP.QAL",
                                                  "USERS.QAL"}));
  EXPECT_TRUE(dir.Read("USERS.QAL") == board.packed_users);
  EXPECT_TRUE(dir.Read("BIOIDX.QAL") == board.packed_index);
}

// Finishing the replacement is itself stopped at each of its operations, by
// a failure or by each kind of crash: the run after it still finishes it,
// and PACK then leaves what one whole run leaves.
TEST(IntentRecord, AStoppedFinishIsFinishedByTheNextRun) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const Board board;
  const Files whole = {{"USERS.QAL", board.packed_users},
                       {"BIOIDX.QAL", board.packed_index},
                       {"BIORESP.QAL", board.before.at("BIORESP.QAL")}};
  int stopped_at = 0;
  {
    TempDir dir;
    stopped_at = KillPackWhen(dir, board, FirstDeletionDone);
    ASSERT_GT(stopped_at, 0);
  }
  for (const std::optional<Crash> crash :
       {std::optional<Crash>(), std::optional(Crash::kKill),
        std::optional(Crash::kPowerCut), std::optional(Crash::kLostCreations),
        std::optional(Crash::kLostData)}) {
    SCOPED_TRACE(crash ? "crash " + std::to_string(static_cast<int>(*crash))
                       : std::string("failure"));
    bool reached = true;
    for (int at = 1; reached; ++at) {
      SCOPED_TRACE(at);
      TempDir dir;
      ASSERT_TRUE(KillPackAt(dir, board, stopped_at));
      InFolder in(dir.path());
      {
        FaultEnv env(crash ? 0 : at);
        if (crash) env.CrashAt(at, *crash);
        try {
          PackUsers(env, env, PackOptions{});
        } catch (const ProcessDied&) {
        }
        reached = crash ? env.crashed() : env.failure_reached();
      }
      FaultEnv env(0);
      EXPECT_EQ(PackUsers(env, env, PackOptions{}), Outcome::kCompleted)
          << env.output() << env.diagnostics();
      EXPECT_TRUE(dir.Snapshot() == whole) << "not what a whole run leaves";
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A record that is damaged or not ours, or a working file changed after the
// stop: refused, with nothing changed, by qalmaint and qalinfo alike.
TEST(IntentRecord, ADamagedRecordOrAChangedWorkingFileIsRefused) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const Board board;
  const struct {
    const char* what;
    void (*damage)(const TempDir&);
    const char* reason;
  } cases[] = {
      {"record cut short",
       [](const TempDir& d) {
         const std::string r = d.Read("QALMAINT.JNL");
         d.Write("QALMAINT.JNL", r.substr(0, r.size() - 3));
       },
       "qalmaint: QALMAINT.JNL: it is cut short; it is not acted on\n"},
      {"record changed",
       [](const TempDir& d) {
         std::string r = d.Read("QALMAINT.JNL");
         const std::size_t at = r.find("USERS.NEW ") + 10;
         r[at] = r[at] == '9' ? '8' : '9';
         d.Write("QALMAINT.JNL", r);
       },
       "qalmaint: QALMAINT.JNL: its checksum does not match its contents; it "
       "is not acted on\n"},
      {"another version",
       [](const TempDir& d) {
         std::string r = d.Read("QALMAINT.JNL");
         r.replace(r.find("version 1"), 9, "version 2");
         d.Write("QALMAINT.JNL", r);
       },
       "qalmaint: QALMAINT.JNL: it is not a record of this version of "
       "qalmaint; it is not acted on\n"},
      {"working file changed",
       [](const TempDir& d) {
         std::string w = d.Read("USERS.NEW");
         w[100] ^= 1;
         d.Write("USERS.NEW", w);
       },
       "qalmaint: USERS.NEW (8192 bytes, 4 records) is not the working file "
       "the replacement wrote (8192 bytes, 4 records)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(KillPackWhen(dir, board, FirstDeletionDone));
    c.damage(dir);
    const Files damaged = dir.Snapshot();
    const RunResult pack = RunQalmaint(dir.path(), {"DELETE", "Nobody"});
    EXPECT_EQ(pack.exit_status, 5);
    EXPECT_NE(pack.errors.find(c.reason), std::string::npos) << pack.errors;
    EXPECT_TRUE(dir.Snapshot() == damaged) << "a file was changed";
    if (QalinfoUnderTest().empty()) continue;
    const RunResult info = RunQalinfo(dir.path(), {"users"});
    EXPECT_EQ(info.exit_status, 5);
    EXPECT_EQ(info.output, "");
    EXPECT_TRUE(dir.Snapshot() == damaged) << "qalinfo changed a file";
  }
}

// The last guard: whatever the command and the folder, a working file that
// may hold the only copy of the data is not emptied, and one beside its data
// file, with no record, is a leftover that is.
TEST(IntentRecord, AWorkingFileThatMayBeTheOnlyCopyIsNeverEmptied) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const struct {
    const char* what;
    Files folder;
    bool may_create;
  } cases[] = {
      {"data file missing", {{"USERS.NEW", "only copy"}}, false},
      {"a record names it",
       {{"USERS.NEW", "only copy"},
        {"USERS.QAL", "old"},
        {"QALMAINT.JNL", "x"}},
       false},
      {"a leftover beside its data file",
       {{"USERS.NEW", "left over"}, {"USERS.QAL", "old"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Lay(c.folder);
    InFolder in(dir.path());
    FaultEnv env(0);
    {
      WorkingFile working(env, "USERS.NEW");
      const Status created = working.Create();
      EXPECT_EQ(created.ok(), c.may_create);
      if (!created.ok()) {
        EXPECT_EQ(created.reason(),
                  "it may hold the only copy of USERS.QAL's data (an "
                  "unfinished replacement), and is left as it is");
      }
    }
    if (!c.may_create) {
      EXPECT_TRUE(dir.Snapshot() == c.folder);
    }
  }
}

}  // namespace
}  // namespace qalmaint::test
