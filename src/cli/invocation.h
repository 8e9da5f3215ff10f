// The command line, turned into what one run of the program does.
#ifndef QALMAINT_CLI_INVOCATION_H_
#define QALMAINT_CLI_INVOCATION_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "rules/command_options.h"

namespace qalmaint {

enum class Operation {
  kShowUsage,  // a help screen, or the general usage screen
  kShowVersion,
  // Finishes a replacement that a stopped run began, and nothing else.
  kFinishReplacement,
  kDelete,
  kSetSecurity,
  kPurge,
  kPack,
  kBioPack,
};

struct Invocation {
  Operation operation = Operation::kShowUsage;
  int screen = 0;  // kShowUsage, as ShowUsage numbers them
  // kShowUsage: why no command ran, or what the command refused, for
  // standard error; empty when the screen was asked for.
  std::string complaint{};
  std::string name{};                  // kDelete, kSetSecurity
  std::uint16_t level = 0;             // kSetSecurity
  std::uint16_t minimum_security = 0;  // kPurge
  std::uint16_t idle_days = 0;         // kPurge
  PackOptions pack{};                  // kPack
  BioPackOptions bio_pack{};           // kBioPack

  bool operator==(const Invocation&) const = default;
};

// A help screen, numbered as ShowUsage numbers them: 0 is the general usage
// screen. With a complaint it is shown because no command ran, or because
// the command refused an argument.
Invocation UsageScreen(int screen, std::string complaint = {});

// Tries the rows of the command table at each argument from the left; the
// first command whose conditions hold there decides, and a request for help
// right after its word shows its help screen. An argument written as an
// option before the command word ends the scan with the general usage
// screen. args[0] is the program's name and is never looked at. A first
// argument of --help or -h asks for the general usage screen, --version for
// the version line, --finish-replacement for the run that only finishes a
// stopped replacement (for a batch job, before it lets the chat start).
Invocation ParseCommandLine(std::span<const std::string_view> args);

// The version line of this port, "qalmaint 1.0.0" (without the line end).
std::string VersionLine();

}  // namespace qalmaint

#endif  // QALMAINT_CLI_INVOCATION_H_
