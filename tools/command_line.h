// The znhost command line: a command, its options and its files, read with the tool's own
// messages for every mistake. The tables here are the one list of commands and options: the
// parser reads them, --help is made from them, and znhost_tables writes the bash completion's
// lists from them and holds the manual page to them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"

namespace hostlib {
class Module;
}

namespace znhost {

struct CommandRule;

struct Invocation {
  const CommandRule* command = nullptr;
  std::string modulePath;  // empty: hostlib::LocateModule()
  bool quiet = false;
  std::vector<std::string> files;
  std::optional<ImageFormat> format;
  std::string directory;  // convert -o DIR
  uint32_t jobs = 0;      // 0: the number of cores
  bool json = false;
  uint32_t endOfRowEvery = 0;
  std::optional<uint32_t> saveAt;
  uint32_t every = 3;
};

inline constexpr uint32_t kMostJobs = 256;

// What the bash completion offers as an option's value.
enum class ValueKind { None, File, Folder, FormatName };

// An option: a row of the option tables.
struct OptionRule {
  std::string_view longName;  // "--output-dir"
  char shortName;             // 'o', or 0
  // The value's name in the help, "{formats}" for the format names; empty: it takes none.
  std::string_view value;
  ValueKind kind;
  // Its lines in the help, after its command's name; {variable}, {installed} and {cores} stand
  // for the module variable, the installed module's path and the cores this process may use.
  std::string_view help;
  // Takes the option (with its value) into the invocation, as written (`-o` or `--output-dir`):
  // answers its usage error, or "".
  std::string (*take)(Invocation& invocation, const std::string& written, const std::string& value);
  bool endsRun = false;  // the run ends once it has been taken (--help, --version)
};

// An option as it was given.
struct GivenOption {
  const OptionRule* rule;
  const CommandRule* command;  // the command it belongs to, or null: every command
  std::string written;
};

// A line of the help's list of commands: "convert IN OUT", then what it does. {formats} and
// {default} stand for the formats' labels ("PNG or PBM") and the first one's.
struct CommandForm {
  std::string_view synopsis;
  std::string_view help;
};

// A command: a row of Commands().
struct CommandRule {
  std::string_view name;
  std::span<const CommandForm> forms;
  std::span<const OptionRule> options;  // those it alone takes
  // Its files and options taken together, once all are read: answers the usage error, or "".
  std::string (*check)(Invocation& invocation, std::span<const GivenOption> given);
  int (*run)(const hostlib::Module& module, const Invocation& invocation);
};

// The tables: the options every command takes, the commands, and the options that print and
// end the run. The help lists the options in this order.
std::span<const OptionRule> GeneralOptions();
std::span<const CommandRule> Commands();
std::span<const OptionRule> EndingOptions();

// The invocation, or nothing when the run ends here: `*exitCode` is then 0 after --help or
// --version, or 2 after a usage error, already reported.
std::optional<Invocation> ParseCommandLine(int argc, char** argv, int* exitCode);

// The cores this process may run on.
uint32_t CoreCount();

}  // namespace znhost
