// The reason a command shows for a failure is the one the failed call gave,
// however the calls after it fare.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commands/bio_pack.h"
#include "commands/delete_setsec.h"
#include "commands/pack.h"
#include "commands/purge.h"
#include "fault_env.h"
#include "test_support.h"

namespace qalmaint::test {
namespace {

struct Command {
  const char* name;
  std::function<void(const TempDir&)> write_files;
  const char* keys;
  std::function<Outcome(Env&)> run;
};

void WriteUsersAndIndex(const TempDir& dir) {
  dir.Write("USERS.QAL",
            UserFile({MakeUser("Ivy Rook", "Rookie"), MakeBlankUser(),
                      MakeUser("Tom Rookwood", "Tommy", 200, DaysAgo(1))}));
  dir.Write("BIOIDX.QAL", Records(std::vector<BioIndexRecord>{
                              MakeIndex({1}), MakeIndex({2}), MakeIndex({3})}));
}

void WriteBiographies(const TempDir& dir) {
  dir.Write("BIORESP.QAL",
            Records(std::vector<BioResponseRecord>{
                MakeResponse(1), MakeResponse(2), MakeResponse(3)}));
  dir.Write("BIOIDX.QAL", Records(std::vector<BioIndexRecord>{MakeIndex({1, 3}),
                                                              MakeIndex({3})}));
}

struct FailedRun {
  Outcome outcome = Outcome::kFailed;
  std::string output;
  std::string diagnostics;
  bool failure_reached = false;
};

// Runs the command with operation `fail_at` failing, and with `later_too`
// every operation after it as well, for other words ("Stale file handle").
FailedRun RunFailing(const Command& command, int fail_at, bool later_too) {
  TempDir dir;
  command.write_files(dir);
  FaultEnv env(fail_at, command.keys);
  if (later_too) env.AlsoFailFrom(fail_at + 1, "Stale file handle");
  FailedRun run;
  {
    InFolder in(dir.path());
    run.outcome = command.run(env);
  }
  run.output = env.output();
  // Each run has a folder of its own, which an open's failure names.
  run.diagnostics = env.diagnostics();
  for (std::size_t at;
       (at = run.diagnostics.find(dir.path())) != std::string::npos;) {
    run.diagnostics.replace(at, dir.path().size(), "<folder>");
  }
  run.failure_reached = env.failure_reached();
  return run;
}

// A failed sync is followed by the close of its file, a failed write by the
// removal of the working file, a failed removal of an old file by nothing:
// whichever call fails first, standard error names its reason and no later
// one, and the screen is the same as when the later calls succeed.
TEST(FailureReasons, TheReasonShownIsTheFailedCallsWhateverFailsAfterIt) {
  SKIP_IN_PROCESS_FOR_WINDOWS_BUILD();
  const Command commands[] = {
      {"DELETE", WriteUsersAndIndex, "y",
       [](Env& env) { return DeleteUser(env, env, "rook"); }},
      {"PURGE", WriteUsersAndIndex, "",
       [](Env& env) { return PurgeUsers(env, env, env, 100, 30); }},
      {"PACK", WriteUsersAndIndex, "",
       [](Env& env) { return PackUsers(env, env, PackOptions{}); }},
      {"BIOPACK", WriteBiographies, "",
       [](Env& env) { return PackBiographies(env, env); }},
  };
  for (const Command& command : commands) {
    int stops = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(command.name) + ", operation " +
                   std::to_string(n) + " fails");
      const FailedRun alone = RunFailing(command, n, false);
      if (!alone.failure_reached) break;
      ASSERT_LT(n, 200) << "the sweep does not end";
      // A close of a file that was only read may fail without harm; the
      // calls after it then fail in their own right.
      if (alone.outcome == Outcome::kCompleted) continue;
      ++stops;
      ASSERT_TRUE(alone.diagnostics.ends_with(": Input/output error\n"))
          << alone.diagnostics;
      const FailedRun later = RunFailing(command, n, true);
      EXPECT_EQ(later.outcome, Outcome::kFailed);
      EXPECT_EQ(later.output, alone.output);
      EXPECT_EQ(later.diagnostics, alone.diagnostics);
    }
    EXPECT_GT(stops, 0) << command.name;
  }
}

}  // namespace
}  // namespace qalmaint::test
