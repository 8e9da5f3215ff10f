// The Env of a POSIX system: the terminal, the current folder, the local date.
#include <unistd.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "platform/posix/system.h"

namespace qalmaint::posix {

PosixEnv::PosixEnv(std::string_view program, NamePartnerRule partners)
    : SystemEnv(MakeTerminal(), program, partners) {}

PosixEnv::~PosixEnv() {
  Flush();
  if (folder_lock_ >= 0) close(folder_lock_);
}

std::vector<std::string> PosixEnv::CommandLine(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  if (!ConvertsToUtf8()) return arguments;
  // A name typed on a UTF-8 terminal is looked for as the chat stored it.
  // An argument that is not UTF-8, or holds a character the code page
  // lacks, is taken as the bytes it is ($'J\x81rgen').
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (std::optional<std::string> converted =
            Utf8ToCodePage(arguments[i], ChatCodePage())) {
      arguments[i] = std::move(*converted);
    }
  }
  return arguments;
}

Env::Date PosixEnv::Today() {
  const std::time_t now = std::time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace qalmaint::posix

namespace qalmaint {

std::unique_ptr<Env> MakeSystemEnv(std::string_view program,
                                   NamePartnerRule partners) {
  return std::make_unique<posix::PosixEnv>(program, partners);
}

std::string_view EditionCredit() {
  return "POSIX edition: keeps the chat's user and biography files in order.";
}

}  // namespace qalmaint
