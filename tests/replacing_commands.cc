#include "replacing_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commands/bio_pack.h"
#include "commands/pack.h"

namespace qalmaint::test {
namespace {

using Files = TempDir::Files;

BioIndexRecord Index(int k) { return MakeIndex({k + 1, 0, 7 * k + 3, -k}); }

// What RESETBIO CDSET=1000 CLEARSTATUS makes of a user record.
UserRecord AllOptionsApplied(UserRecord record) {
  record.bytes[1184] = 0;
  std::memcpy(&record.bytes[1107], "\xE8\x03\x00\x00", 4);
  std::memset(&record.bytes[72], 0, 31);
  record.bytes[926] &= 0x0F;
  return record;
}

// Blank and kept users; an index whose last record is partial and that
// lacks the last user's record altogether.
SweptFolder SmallUserBase() {
  const UserRecord ann = MakeUser("Ann Archer", "Ace");
  const UserRecord cy = MakeUser("Cy Carter", "Cat");
  const UserRecord dee = MakeUser("Dee Dyer", "Doe");
  const UserRecord fay = MakeUser("Fay Fisher", "Fox");
  const std::string partial = Bytes(Index(3)).substr(0, 200);
  return {
      "a small user base",
      {{"USERS.QAL",
        UserFile({ann, MakeBlankUser(), cy, dee, MakeBlankUser(), fay})},
       {"BIOIDX.QAL",
        Records<BioIndexRecord>({Index(0), Index(1), Index(2)}) + partial}},
      {{"USERS.QAL",
        UserFile({AllOptionsApplied(ann), AllOptionsApplied(cy),
                  AllOptionsApplied(dee), AllOptionsApplied(fay)})},
       {"BIOIDX.QAL", Bytes(Index(0)) + Bytes(Index(2)) + partial +
                          std::string(200, '\0') + std::string(400, '\0')}}};
}

// Enough users that the files are read and written in several pieces; the
// last 300 all kept, so that their index records are a run long enough for
// the system's copy.
SweptFolder UserBaseReadInPieces() {
  SweptFolder folder{"a user base read in pieces", {}, {}};
  std::string &users = folder.before["USERS.QAL"],
              &index = folder.before["BIOIDX.QAL"];
  std::string &packed_users = folder.after["USERS.QAL"],
              &packed_index = folder.after["BIOIDX.QAL"];
  for (int i = 0; i < 700; ++i) {
    // Not "h" + std::to_string(i): GCC 12 takes that for an overlapping copy
    // in an optimised build and warns (-Wrestrict).
    const UserRecord user =
        i % 3 == 1 && i < 400
            ? MakeBlankUser()
            : MakeUser("User " + std::to_string(i),
                       std::string("h").append(std::to_string(i)));
    users += Bytes(user);
    index += Bytes(Index(i));
    if (!user.IsBlank()) {
      packed_users += Bytes(AllOptionsApplied(user));
      packed_index += Bytes(Index(i));
    }
  }
  return folder;
}

// Files large enough that each is read and written in several blocks: 5,900
// responses, of which every third up to 4,200 and the last 300 are
// unreferenced, the 1,400 between them a run long enough for the system's
// copy, then `more_unused` unreferenced ones; 1,400 index records that also
// hold negative and too large entries and share records, and a partial
// record at the end of each file. BIOPACK and BIOPACK ALL (on more unused
// responses than plain BIOPACK removes in a run) leave the same 4,200
// responses, as a whole run in a folder of its own shows.
SweptFolder Biographies(const BioPackOptions& options, int more_unused) {
  SweptFolder folder{"biographies read in blocks", {}, {}};
  std::string& responses = folder.before["BIORESP.QAL"];
  std::string& index = folder.before["BIOIDX.QAL"];
  for (int r = 0; r < 5900 + more_unused; ++r) {
    responses += Bytes(MakeResponse(r));
  }
  responses += std::string(77, 'p');
  for (int i = 0; i < 1400; ++i) {
    BioIndexRecord record;
    record.SetEntry(static_cast<std::size_t>(i % 100), 3 * i + 1);
    record.SetEntry(static_cast<std::size_t>((i + 1) % 100), 3 * i + 3);
    record.SetEntry(static_cast<std::size_t>((i + 50) % 100), -i);
    record.SetEntry(static_cast<std::size_t>((i + 51) % 100),
                    7000 + more_unused + i);
    record.SetEntry(static_cast<std::size_t>((i + 52) % 100), 1 + i / 3 * 3);
    record.SetEntry(static_cast<std::size_t>((i + 53) % 100), 4201 + i);
    index += Bytes(record);
  }
  index += std::string(123, 'x');

  TempDir clean_dir;
  clean_dir.Lay(folder.before);
  {
    InFolder in(clean_dir.path());
    FaultEnv env(0);
    EXPECT_EQ(PackBiographies(env, env, options), Outcome::kCompleted);
  }
  folder.after = clean_dir.Snapshot();
  EXPECT_EQ(folder.after["BIORESP.QAL"].size(), (5900 - 1700) * 128u);
  return folder;
}

std::set<std::string> AfterFirstDeletion(const char* first,
                                         const char* second) {
  const std::string a = first, b = second;
  return {"Can't sync the current folder", "Can't delete " + a + ".QAL",
          "Can't delete " + b + ".QAL",    "Can't rename " + a + ".NEW",
          "Can't rename " + b + ".NEW",    "Can't delete QALMAINT.JNL"};
}

std::set<std::string> BeforeFirstDeletion(const char* first,
                                          const char* second) {
  std::set<std::string> lines = {"Can't sync the current folder",
                                 "Can't write QALMAINT.JNL"};
  for (const std::string name : {first, second}) {
    lines.insert({"Can't open " + name + ".QAL", "Can't read " + name + ".QAL",
                  "Can't open " + name + ".NEW",
                  "Can't write " + name + ".NEW"});
  }
  return lines;
}

}  // namespace

const std::vector<ReplacingCommand>& ReplacingCommands() {
  static const std::vector<ReplacingCommand> commands = {
      {"PACK",
       [](FaultEnv& env) {
         return PackUsers(env, env, PackOptions{true, 1000, true});
       },
       {{"USERS.QAL", "USERS.NEW"}, {"BIOIDX.QAL", "BIOIDX.NEW"}},
       "Pack completed.",
       BeforeFirstDeletion("USERS", "BIOIDX"),
       AfterFirstDeletion("USERS", "BIOIDX"),
       [] {
         return std::vector<SweptFolder>{SmallUserBase(),
                                         UserBaseReadInPieces()};
       }},
      {"BIOPACK",
       [](FaultEnv& env) { return PackBiographies(env, env); },
       {{"BIORESP.QAL", "BIORESP.NEW"}, {"BIOIDX.QAL", "BIOIDX.NEW"}},
       "BioPack completed.",
       BeforeFirstDeletion("BIORESP", "BIOIDX"),
       AfterFirstDeletion("BIORESP", "BIOIDX"),
       [] { return std::vector<SweptFolder>{Biographies({}, 0)}; }},
      {"BIOPACK ALL",
       [](FaultEnv& env) {
         return PackBiographies(env, env, BioPackOptions{true});
       },
       {{"BIORESP.QAL", "BIORESP.NEW"}, {"BIOIDX.QAL", "BIOIDX.NEW"}},
       "BioPack completed.",
       BeforeFirstDeletion("BIORESP", "BIOIDX"),
       AfterFirstDeletion("BIORESP", "BIOIDX"),
       [] { return std::vector<SweptFolder>{Biographies({true}, 10100)}; }},
  };
  return commands;
}

}  // namespace qalmaint::test
