// The Env of Windows: the console, the current folder, the local date.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page.h"
#include "platform/win32/system.h"
// CommandLineToArgvW; needs windows.h first.
#include <shellapi.h>

namespace qalmaint::win32 {

Win32Env::Win32Env(std::string_view program, NamePartnerRule partners)
    : SystemEnv(MakeConsole(), program, partners) {
  // The code page converts the arguments and the file names as well as
  // the console's text; the console has said so already where it
  // converts.
  if (const std::string warning = TakeCodePageWarning(); !warning.empty()) {
    Diagnose(warning);
  }
}

Win32Env::~Win32Env() {
  Flush();
  if (folder_lock_ != nullptr) CloseHandle(folder_lock_);
}

std::vector<std::string> Win32Env::CommandLine(int argc, char** argv) {
  // The narrow argv is in the ANSI code page, not the board's: a name
  // typed with a DOS character would not match. The wide command line
  // has every character as typed.
  int count = 0;
  LPWSTR* const wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(ForProgram(wide[i]));
  LocalFree(wide);
  return arguments;
}

Env::Date Win32Env::Today() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return Date{now.wYear, now.wMonth, now.wDay};
}

}  // namespace qalmaint::win32

namespace qalmaint {

std::unique_ptr<Env> MakeSystemEnv(std::string_view program,
                                   NamePartnerRule partners) {
  return std::make_unique<win32::Win32Env>(program, partners);
}

std::string_view EditionCredit() {
  return "Windows edition: keeps the chat's user and biography files in "
         "order.";
}

}  // namespace qalmaint
