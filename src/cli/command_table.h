// The program's commands, one row each: the word that names it on the
// command line, its help screen, how the arguments after the word are read
// and what carries it out. Adding a command is adding a row.
#ifndef QALMAINT_CLI_COMMAND_TABLE_H_
#define QALMAINT_CLI_COMMAND_TABLE_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "cli/invocation.h"
#include "commands/command_steps.h"
#include "platform/env.h"

namespace qalmaint {

// The command line's arguments, args[0] being the program's name. An
// argument past the end is missing and matches nothing.
class Arguments {
 public:
  explicit Arguments(std::span<const std::string_view> args) : args_(args) {}

  std::size_t count() const { return args_.size(); }
  std::optional<std::string_view> at(std::size_t i) const;
  // The arguments after argument i.
  std::span<const std::string_view> After(std::size_t i) const;
  // Whether argument i is `word`. Only a to z of the argument fold to
  // capitals; every other byte must be identical.
  bool Is(std::size_t i, std::string_view word) const;

 private:
  std::span<const std::string_view> args_;
};

// A help screen: its texts, printed one after another. PACK's waits for a
// key after its first part, so that the sysop can read it.
struct HelpScreen {
  std::span<const std::string_view> texts;
  std::span<const std::string_view> after_key;  // empty: no pause
};

struct Command {
  Operation operation;
  std::string_view word;
  HelpScreen help;
  // What the arguments after the word, which is argument `at`, ask for; or
  // nothing when the command's conditions do not hold there, and the scan
  // of the command line goes on. A request for help right after the word
  // (AsksForHelp) has been taken for the help screen before.
  std::optional<Invocation> (*parse)(const Arguments& args, std::size_t at);
  Outcome (*run)(Env& env, const Invocation& invocation);
  // Why no command ran, when this word's conditions did not hold.
  std::string_view needs;
};

// The rows in the order of their help screens: row k - 1 has screen k.
std::span<const Command> Commands();

}  // namespace qalmaint

#endif  // QALMAINT_CLI_COMMAND_TABLE_H_
