#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/invocation.h"
#include "cli/run.h"
#include "platform/env.h"

int main(int argc, char** argv) {
  const std::unique_ptr<qalmaint::Env> env = qalmaint::MakeSystemEnv();
  qalmaint::StartUp(*env);
  const std::vector<std::string> arguments = env->CommandLine(argc, argv);
  const std::vector<std::string_view> args(arguments.begin(), arguments.end());
  const int status = qalmaint::Run(*env, qalmaint::ParseCommandLine(args));
  env->Flush();
  return status;
}
