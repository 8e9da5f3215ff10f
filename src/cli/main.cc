#include <string_view>
#include <vector>

#include "cli/invocation.h"
#include "cli/run.h"
#include "platform/posix_env.h"

int main(int argc, char** argv) {
  qalmaint::PosixEnv env;
  qalmaint::StartUp(env);
  const std::vector<std::string_view> args(argv, argv + argc);
  const int status = qalmaint::Run(env, qalmaint::ParseCommandLine(args));
  env.Flush();
  return status;
}
