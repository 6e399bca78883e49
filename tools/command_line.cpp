#include "command_line.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "host_common.h"
#include "hostlib/messages.h"
#include "hostlib/module_locator.h"
#include "progress.h"

namespace znhost {

namespace {

enum class Name {
  Module,
  Quiet,
  Help,
  Version,
  Format,
  Directory,
  Jobs,
  Json,
  EndOfRow,
  SaveAt,
  Every
};

// The one list of znhost's options: the parser reads it, --help is made from it, and the tool
// tests check the manual page and the bash completion against that help.
struct OptionRule {
  Name name;
  const char* longName;
  char shortName;
  const char* value;               // the value's name in the help, or null: it takes none
  std::optional<Command> command;  // the one command it belongs to, or none: every command
  // Its lines in the help, after the command's name; {variable}, {installed} and {cores} stand
  // for the module variable, the installed module's path and the cores this process may use.
  const char* help;
};

const OptionRule kOptions[] = {
    {Name::Module, "--module", 0, "PATH", std::nullopt,
     "the module file to load (default: ${variable} if set, else\n"
     "the one installed beside znhost, in its own folder,\n"
     "or at {installed})"},
    {Name::Quiet, "--quiet", 'q', nullptr, std::nullopt, "no progress bar"},
    {Name::Format, "--format", 0, "png|pbm", Command::Convert, "the output format"},
    {Name::Directory, "--output-dir", 'o', "DIR", Command::Convert, "write every output into DIR"},
    {Name::Jobs, "--jobs", 'j', "N", Command::Convert,
     "with -o, decode N files at once (default: the\n"
     "number of cores, {cores} here)"},
    {Name::Json, "--json", 0, nullptr, Command::Info, "one JSON object per file, one per line"},
    {Name::EndOfRow, "--end-of-row", 0, "N", Command::Trace,
     "answer 1 to EndOfRow every N rows (default 0: never)"},
    {Name::SaveAt, "--save-at", 0, "ROW", Command::Trace,
     "take a save point after ROW rows, read to the end,\n"
     "restore it and read again (files only)"},
    {Name::Every, "--every", 0, "K", Command::Check,
     "K for the pass that answers 1 every K rows\n"
     "(default 3)"},
    {Name::Help, "--help", 'h', nullptr, std::nullopt, "this text"},
    {Name::Version, "--version", 0, nullptr, std::nullopt, "the version"},
};

struct CommandName {
  Command command;
  const char* name;
};
constexpr CommandName kCommands[] = {
    {Command::Convert, "convert"},
    {Command::Info, "info"},
    {Command::Trace, "trace"},
    {Command::Check, "check"},
};

const char* NameOf(Command command) {
  for (const CommandName& c : kCommands)
    if (c.command == command) return c.name;
  return "";
}

void Replace(std::string* text, const std::string& from, const std::string& to) {
  for (std::size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

// "  -o, --output-dir DIR      convert: write every output into DIR", and its further lines.
std::string OptionHelp(const OptionRule& option) {
  constexpr std::size_t kColumn = 28;
  std::string head = "  ";
  if (option.shortName != 0) head += std::string("-") + option.shortName + ", ";
  head += option.longName;
  if (option.value != nullptr) head += std::string(" ") + option.value;
  head.resize(std::max(head.size() + 1, kColumn), ' ');
  std::string text = option.help;
  if (option.command) text = std::string(NameOf(*option.command)) + ": " + text;
  Replace(&text, "{variable}", refhost::kModuleVariable);
  Replace(&text, "{installed}", refhost::InstalledModulePath());
  Replace(&text, "{cores}", std::to_string(CoreCount()));
  Replace(&text, "\n", "\n" + std::string(kColumn, ' '));
  return head + text + "\n";
}

void PrintHelp() {
  std::string options;
  for (const OptionRule& option : kOptions) options += OptionHelp(option);
  std::printf(
      "usage: znhost [--module PATH] [-q] COMMAND [OPTIONS] FILE...\n"
      "\n"
      "znhost loads the znwbmp module through its routine table, as a document engine does, and\n"
      "drives it on WBMP (type 0) images. An input FILE of - is standard input; pipes work too,\n"
      "except where save points are restored.\n"
      "\n"
      "commands:\n"
      "  convert IN OUT            decode IN and write it as PNG or PBM, chosen by OUT's\n"
      "                            extension or by --format; OUT - is standard output\n"
      "  convert -o DIR IN...      convert each IN into DIR, under its own name with the new\n"
      "                            extension (PNG unless --format says otherwise)\n"
      "  info IN...                whether the module accepts each file, and its size\n"
      "  trace IN                  every call between host and module, one line each\n"
      "  check IN...               conformance run of the module on each file (files only)\n"
      "\n"
      "options:\n"
      "%s"
      "\n"
      "exit status: 0 success; 1 a file was refused, could not be read or written, was cut\n"
      "short, or %s; 2 bad usage.\n",
      options.c_str(), refhost::kBrokenContractText);
}

std::nullopt_t Usage(const std::string& message, int* exitCode) {
  Report(message);
  *exitCode = kBadUsage;
  return std::nullopt;
}

// A whole number from `least` to `most`, or a usage error naming the option.
bool ParseNumber(const std::string& option, const std::string& text, uint64_t least, uint64_t most,
                 uint32_t* value, int* exitCode) {
  uint64_t number = 0;
  bool digits = !text.empty();
  for (char c : text) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    // Held below overflow: past the range, any number is simply too large.
    number = std::min<uint64_t>(number * 10 + static_cast<uint64_t>(c - '0'), UINT64_MAX / 20);
  }
  std::string problem;
  if (!digits)
    problem = option + " must be a whole number, not '" + text + "'";
  else if (number < least)
    problem = option + " must be " + std::to_string(least) + " or more";
  else if (number > most)
    problem = option + " must be at most " + std::to_string(most);
  if (!problem.empty()) {
    Usage(problem, exitCode);
    return false;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

uint32_t CoreCount() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  const int count = CPU_COUNT(&cores);
  return count > 0 ? static_cast<uint32_t>(count) : 1u;
}

std::optional<Invocation> ParseCommandLine(int argc, char** argv, int* exitCode) {
  Invocation invocation;
  std::optional<Command> command;
  std::vector<std::string> operands;
  struct Given {
    const OptionRule* rule;
    std::string written;
  };
  std::vector<Given> given;
  bool optionsEnd = false;
  *exitCode = kOk;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnd || arg == "-" || arg.empty() || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    // --name, --name=value, --name value; -x, -xVALUE, -x VALUE.
    std::string written = arg;
    std::optional<std::string> value;
    if (arg.starts_with("--")) {
      if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
        written = arg.substr(0, equals);
        value = arg.substr(equals + 1);
      }
    } else if (arg.size() > 2) {
      written = arg.substr(0, 2);
      value = arg.substr(2);
    }
    const OptionRule* rule = nullptr;
    for (const OptionRule& option : kOptions)
      if (written == option.longName ||
          (option.shortName != 0 && written.size() == 2 && written[1] == option.shortName))
        rule = &option;
    const bool takesValue = rule != nullptr && rule->value != nullptr;
    if (rule == nullptr || (value && !takesValue && !arg.starts_with("--")))
      return Usage("unknown option " + arg + " (see znhost --help)", exitCode);
    if (value && !takesValue) return Usage(written + " takes no value", exitCode);
    if (takesValue && !value) {
      if (i + 1 >= argc) return Usage(written + " needs a value", exitCode);
      value = argv[++i];
    }
    given.push_back({rule, written});

    switch (rule->name) {
      case Name::Help: PrintHelp(); return std::nullopt;
      case Name::Version: std::printf("znhost %s\n", ZN_VERSION); return std::nullopt;
      case Name::Module:
        if (value->empty()) return Usage(written + " needs a file", exitCode);
        invocation.modulePath = *value;
        break;
      case Name::Quiet: invocation.quiet = true; break;
      case Name::Format: {
        ImageFormat format;
        if (!FormatFromName(*value, &format))
          return Usage(written + " must be png or pbm, not '" + *value + "'", exitCode);
        if (invocation.format) return Usage(written + " is given twice", exitCode);
        invocation.format = format;
        break;
      }
      case Name::Directory:
        if (value->empty()) return Usage(written + " needs a folder", exitCode);
        if (!invocation.directory.empty()) return Usage(written + " is given twice", exitCode);
        invocation.directory = *value;
        break;
      case Name::Jobs:
        if (!ParseNumber(written, *value, 1, kMostJobs, &invocation.jobs, exitCode))
          return std::nullopt;
        break;
      case Name::Json: invocation.json = true; break;
      case Name::EndOfRow:
        if (!ParseNumber(written, *value, 0, UINT32_MAX, &invocation.endOfRowEvery, exitCode))
          return std::nullopt;
        break;
      case Name::SaveAt: {
        uint32_t row = 0;
        if (!ParseNumber(written, *value, 0, UINT32_MAX, &row, exitCode)) return std::nullopt;
        invocation.saveAt = row;
        break;
      }
      case Name::Every:
        if (!ParseNumber(written, *value, 1, UINT32_MAX, &invocation.every, exitCode))
          return std::nullopt;
        break;
    }
  }

  if (operands.empty())
    return Usage("no command; use convert, info, trace or check (see znhost --help)", exitCode);
  for (const CommandName& c : kCommands)
    if (operands.front() == c.name) command = c.command;
  if (!command)
    return Usage("unknown command " + operands.front() + " (see znhost --help)", exitCode);
  invocation.command = *command;
  const char* name = NameOf(*command);
  for (const Given& option : given)
    if (option.rule->command && option.rule->command != command)
      return Usage(std::string(name) + " has no option " + option.written + " (see znhost --help)",
                   exitCode);
  invocation.files.assign(operands.begin() + 1, operands.end());
  const std::size_t files = invocation.files.size();
  const std::string see = " (see znhost --help)";

  switch (*command) {
    case Command::Convert:
      if (!invocation.directory.empty()) {
        if (files == 0) return Usage("convert -o DIR needs the files to convert" + see, exitCode);
        for (const std::string& file : invocation.files)
          if (file == "-")
            return Usage("convert -o DIR takes files by name, not standard input", exitCode);
        if (!invocation.format) invocation.format = ImageFormat::Png;
      } else {
        for (const Given& option : given)
          if (option.rule->name == Name::Jobs)
            return Usage(
                option.written + " is for convert -o DIR, which converts many files at once",
                exitCode);
        if (files < 2) return Usage("convert needs an input and an output" + see, exitCode);
        if (files > 2)
          return Usage(
              "convert takes one input and one output; to convert several files, use -o DIR",
              exitCode);
        const std::string& output = invocation.files[1];
        ImageFormat format;
        if (!invocation.format) {
          if (output == "-")
            return Usage("writing to standard output needs --format png or --format pbm", exitCode);
          if (!FormatFromPath(output, &format))
            return Usage(Printable(output) +
                             ": cannot tell the output format from the name; use --format png or "
                             "--format pbm",
                         exitCode);
          invocation.format = format;
        }
        // Like gzip: image bytes on a screen help no one and may upset the terminal.
        if (output == "-" && isatty(STDOUT_FILENO) != 0)
          return Usage(std::string("not writing a ") +
                           (*invocation.format == ImageFormat::Png ? "PNG" : "PBM") +
                           " image to a terminal; redirect standard output or name a file",
                       exitCode);
      }
      break;
    case Command::Info:
    case Command::Check:
      if (files == 0) return Usage(std::string(name) + " needs at least one file" + see, exitCode);
      break;
    case Command::Trace:
      if (files != 1)
        return Usage(files == 0 ? "trace needs a file" + see : "trace takes one file", exitCode);
      break;
  }
  return invocation;
}

}  // namespace znhost
