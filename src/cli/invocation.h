// The command line, turned into what one run of the program does.
#ifndef QALMAINT_CLI_INVOCATION_H_
#define QALMAINT_CLI_INVOCATION_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "commands/pack.h"

namespace qalmaint {

enum class Operation {
  kShowUsage,  // a help screen, or the general usage screen
  kDelete,
  kSetSecurity,
  kPurge,
  kPack,
  kBioPack,
};

struct Invocation {
  Operation operation = Operation::kShowUsage;
  int screen = 0;                      // kShowUsage, as ShowUsage numbers them
  std::string name;                    // kDelete, kSetSecurity
  std::uint16_t level = 0;             // kSetSecurity
  std::uint16_t minimum_security = 0;  // kPurge
  std::uint16_t idle_days = 0;         // kPurge
  PackOptions pack;                    // kPack

  bool operator==(const Invocation&) const = default;
};

// A help screen, numbered as ShowUsage numbers them: 0 is the general usage
// screen.
Invocation UsageScreen(int screen);

// Tries the rows of the command table at each argument from the left; the
// first command whose conditions hold there decides. args[0] is the
// program's name and is never looked at.
Invocation ParseCommandLine(std::span<const std::string_view> args);

// The conversions of option values. Neither reports an error: they read a
// number the way the 32-bit C library of the chat's system does, then keep
// what fits.
//
// A signed 32-bit number, clamped to its range, of which the low 16 bits
// count: -1 gives 65535, 70000 gives 4464, text without digits 0.
std::uint16_t ConvertLevel(std::string_view text);
// An unsigned 32-bit number: a minus sign negates it modulo 2^32, anything
// above 4,294,967,295 gives 4,294,967,295.
std::uint32_t ConvertTotal(std::string_view text);

}  // namespace qalmaint

#endif  // QALMAINT_CLI_INVOCATION_H_
