/*
 * Turns the arguments into an Invocation, and prints the help, from the same tables of options and
 * commands. ParseCommandLine looks each option up, lets its `take` function store the value at
 * once, then finds the command among the operands and has that command's check judge the whole.
 * Functions that can refuse something return the message as a string, empty when all is well. A
 * new row in a table is thereby parsed and shown in the help without further code. The rows are
 * static, so pointers to them may be kept in the Invocation.
 */
#include "command_line.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "host_common.h"
#include "hostlib/messages.h"
#include "hostlib/module_locator.h"
#include "progress.h"

namespace znhost {

namespace {

const std::string kSee = " (see znhost --help)";

// The search goes on after the inserted text, which may itself contain `from`: HelpLine replaces a
// line break with a line break and spaces, and would loop for ever otherwise.
void Replace(std::string* text, std::string_view from, const std::string& to) {
  for (std::size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

// "a, b or c": the names `nameOf` gives, each after `before`.
template <typename Row, typename Name>
std::string Listed(std::span<const Row> rows, Name nameOf, std::string_view before = "",
                   std::string_view between = ", ", std::string_view last = " or ") {
  // `last` takes the place of `between` before the final name: three names give "a, b or c", two
  // give "a or b", and one stands alone.
  std::string text;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i != 0) text += i + 1 == rows.size() ? last : between;
    text += before;
    text += nameOf(rows[i]);
  }
  return text;
}

std::string_view FormatName(const ImageFormat& format) {
  return format.name;
}
std::string_view FormatLabel(const ImageFormat& format) {
  return format.label;
}
std::string_view CommandName(const CommandRule& command) {
  return command.name;
}

// "png or pbm", or "--format png or --format pbm".
std::string FormatNames(std::string_view before = "") {
  return Listed(ImageFormats(), FormatName, before);
}

void PrintHelp();

// A whole number from `least` to `most`, or the usage error naming the option.
std::string TakeNumber(const std::string& option, const std::string& text, uint64_t least,
                       uint64_t most, uint32_t* value) {
  // Only digits pass: an empty text, "-1", "+3" and " 3" are all refused as not whole, while "007"
  // is 7.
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
  if (!digits) return option + " must be a whole number, not '" + text + "'";
  if (number < least) return option + " must be " + std::to_string(least) + " or more";
  // The cap in the loop is far above UINT32_MAX, so for any `most` up to that a capped number
  // fails here, and the cast below loses nothing.
  if (number > most) return option + " must be at most " + std::to_string(most);
  *value = static_cast<uint32_t>(number);
  return "";
}

using Text = const std::string&;

// Named apart: convert's check refuses it without -o.
constexpr std::string_view kJobs = "--jobs";

// An empty value name, as for --quiet, means the option takes no value; ParseCommandLine goes by
// that. A short name of 0 means there is none. Words in braces in the help are filled in by
// OptionHelp.
constexpr OptionRule kGeneralOptions[] = {
    {"--module", 0, "PATH", ValueKind::File,
     "the module file to load (default: ${variable} if set, else\n"
     "the one installed beside znhost, in its own folder,\n"
     "or at {installed})",
     [](Invocation& invocation, Text written, Text value) -> std::string {
       // Reached by --module= with nothing after it, which counts as a value given but empty.
       if (value.empty()) return written + " needs a file";
       invocation.modulePath = value;
       return "";
     }},
    {"--quiet", 'q', "", ValueKind::None, "no progress bar",
     [](Invocation& invocation, Text, Text) -> std::string {
       invocation.quiet = true;
       return "";
     }},
};

// --format and -o refuse to be given twice, while a second --jobs simply replaces the first.
constexpr OptionRule kConvertOptions[] = {
    {"--format", 0, "{formats}", ValueKind::FormatName, "the output format",
     [](Invocation& invocation, Text written, Text value) -> std::string {
       const std::optional<ImageFormat> format = FormatFromName(value);
       if (!format) return written + " must be " + FormatNames() + ", not '" + value + "'";
       if (invocation.format) return written + " is given twice";
       invocation.format = format;
       return "";
     }},
    {"--output-dir", 'o', "DIR", ValueKind::Folder, "write every output into DIR",
     [](Invocation& invocation, Text written, Text value) -> std::string {
       if (value.empty()) return written + " needs a folder";
       // An empty folder name was refused just above, so a directory that is not empty means -o
       // was seen before.
       if (!invocation.directory.empty()) return written + " is given twice";
       invocation.directory = value;
       return "";
     }},
    {kJobs, 'j', "N", ValueKind::None,
     "with -o, decode N files at once (default: the\n"
     "number of cores, {cores} here)",
     [](Invocation& invocation, Text written, Text value) {
       // The least is 1, so 0 cannot come from the command line; ConvertMany reads 0 jobs as one
       // for each core.
       return TakeNumber(written, value, 1, kMostJobs, &invocation.jobs);
     }},
};

constexpr OptionRule kInfoOptions[] = {
    {"--json", 0, "", ValueKind::None, "one JSON object per file, one per line",
     [](Invocation& invocation, Text, Text) -> std::string {
       invocation.json = true;
       return "";
     }},
};

constexpr OptionRule kTraceOptions[] = {
    {"--end-of-row", 0, "N", ValueKind::None,
     "answer 1 to EndOfRow every N rows (default 0: never)",
     [](Invocation& invocation, Text written, Text value) {
       // Here 0 is allowed, as it stands for never answering 1.
       return TakeNumber(written, value, 0, UINT32_MAX, &invocation.endOfRowEvery);
     }},
    {"--save-at", 0, "ROW", ValueKind::None,
     "take a save point after ROW rows, read to the end,\n"
     "restore it and read again (files only)",
     [](Invocation& invocation, Text written, Text value) {
       // Parsed into a local first, so saveAt is touched only when the number is good; row 0 is a
       // valid place to save.
       uint32_t row = 0;
       std::string problem = TakeNumber(written, value, 0, UINT32_MAX, &row);
       if (problem.empty()) invocation.saveAt = row;
       return problem;
     }},
};

constexpr OptionRule kCheckOptions[] = {
    {"--every", 0, "K", ValueKind::None,
     "K for the pass that answers 1 every K rows\n"
     "(default 3)",
     [](Invocation& invocation, Text written, Text value) {
       // At least 1, because the checker divides by this number when it picks the rows to answer 1
       // at.
       return TakeNumber(written, value, 1, UINT32_MAX, &invocation.every);
     }},
};

// The closing `true` ends the run as soon as the option is met: later arguments are not looked at,
// but an error in an earlier one is still reported first.
constexpr OptionRule kEndingOptions[] = {
    {"--help", 'h', "", ValueKind::None, "this text",
     [](Invocation&, Text, Text) -> std::string {
       PrintHelp();
       return "";
     },
     true},
    {"--version", 0, "", ValueKind::None, "the version",
     [](Invocation&, Text, Text) -> std::string {
       std::printf("znhost %s\n", ZN_VERSION);
       return "";
     },
     true},
};

// Tells the two forms apart by whether -o was given. It also fills in the format where none was
// named, so after an empty answer the format is set, and ConvertMany can rely on that.
std::string CheckConvert(Invocation& invocation, std::span<const GivenOption> given) {
  const std::vector<std::string>& files = invocation.files;
  if (!invocation.directory.empty()) {
    if (files.empty()) return "convert -o DIR needs the files to convert" + kSee;
    // Outputs are named after their inputs in this form, and standard input has no name to take.
    for (const std::string& file : files)
      if (file == "-") return "convert -o DIR takes files by name, not standard input";
    // The first of the image formats is the default, the same one PrintHelp puts in place of
    // {default}.
    if (!invocation.format) invocation.format = ImageFormats().front();
    return "";
  }
  // Found by its rule, so that -j and --jobs are both caught, and reported the way the user wrote
  // it.
  for (const GivenOption& option : given)
    if (option.rule->longName == kJobs)
      return option.written + " is for convert -o DIR, which converts many files at once";
  if (files.size() < 2) return "convert needs an input and an output" + kSee;
  if (files.size() > 2)
    return "convert takes one input and one output; to convert several files, use -o DIR";
  const std::string& output = files[1];
  const std::string formats = FormatNames("--format ");
  if (!invocation.format) {
    // A dash has no extension to tell the format from, so it has to be named.
    if (output == "-") return "writing to standard output needs " + formats;
    invocation.format = FormatFromPath(output);
    if (!invocation.format)
      return Printable(output) + ": cannot tell the output format from the name; use " + formats;
  }
  // Like gzip: image bytes on a screen help no one and may upset the terminal.
  if (output == "-" && isatty(STDOUT_FILENO) != 0)
    return "not writing a " + std::string(invocation.format->label) +
           " image to a terminal; redirect standard output or name a file";
  return "";
}

// Shared by info and check, hence the command's name in the message; ParseCommandLine sets the
// command before it calls this.
std::string NeedFiles(Invocation& invocation, std::span<const GivenOption>) {
  if (!invocation.files.empty()) return "";
  return std::string(invocation.command->name) + " needs at least one file" + kSee;
}

std::string CheckTrace(Invocation& invocation, std::span<const GivenOption>) {
  const std::size_t files = invocation.files.size();
  if (files == 1) return "";
  return files == 0 ? "trace needs a file" + kSee : "trace takes one file";
}

// {formats} and {default} are filled in by PrintHelp when the text is shown, so the tables can
// stay constant.
constexpr CommandForm kConvertForms[] = {
    {"convert IN OUT",
     "decode IN and write it as {formats}, chosen by OUT's\n"
     "extension or by --format; OUT - is standard output"},
    {"convert -o DIR IN...",
     "convert each IN into DIR, under its own name with the new\n"
     "extension ({default} unless --format says otherwise)"},
};
constexpr CommandForm kInfoForms[] = {
    {"info IN...", "whether the module accepts each file, and its size"}};
constexpr CommandForm kTraceForms[] = {
    {"trace IN", "every call between host and module, one line each"}};
constexpr CommandForm kCheckForms[] = {
    {"check IN...", "conformance run of the module on each file (files only)"}};

// Each row ties a name to its help, its options, its check and the function that runs it. The
// order is that of the help and of the message for a missing command.
constexpr CommandRule kCommands[] = {
    {"convert", kConvertForms, kConvertOptions, CheckConvert, Convert},
    {"info", kInfoForms, kInfoOptions, NeedFiles, Info},
    {"trace", kTraceForms, kTraceOptions, CheckTrace, Trace},
    {"check", kCheckForms, kCheckOptions, NeedFiles, Check},
};

// "  -o, --output-dir DIR      convert: write every output into DIR", and its further lines.
std::string HelpLine(std::string head, std::string text) {
  // Descriptions start at column 28. A shorter head is padded up to it, one of 30 characters still
  // gets a single space, and further lines of the text are indented to the same column.
  constexpr std::size_t kColumn = 28;
  head = "  " + head;
  head.resize(std::max(head.size() + 1, kColumn), ' ');
  Replace(&text, "\n", "\n" + std::string(kColumn, ' '));
  return head + text + "\n";
}

std::string OptionHelp(const OptionRule& option, const CommandRule* command) {
  std::string head;
  if (option.shortName != 0) head += std::string("-") + option.shortName + ", ";
  head += option.longName;
  if (!option.value.empty()) head.append(" ").append(option.value);
  // For the head the names are joined with bars, as in "--format png|pbm", unlike the "or" used in
  // sentences.
  Replace(&head, "{formats}", Listed(ImageFormats(), FormatName, "", "|", "|"));
  std::string text(option.help);
  // An option that belongs to one command is marked with its name; general and ending options come
  // with a null command and get no mark.
  if (command != nullptr) text = std::string(command->name) + ": " + text;
  Replace(&text, "{variable}", hostlib::kModuleVariable);
  Replace(&text, "{installed}", hostlib::InstalledModulePath());
  Replace(&text, "{cores}", std::to_string(CoreCount()));
  return HelpLine(head, text);
}

void PrintHelp() {
  // An option with a short name is shown by that alone, the others by long name and value: "
  // [--module PATH] [-q]".
  std::string usage = "usage: znhost";
  for (const OptionRule& option : kGeneralOptions)
    usage += option.shortName != 0
                 ? std::string(" [-") + option.shortName + "]"
                 : " [" + std::string(option.longName) + " " + std::string(option.value) + "]";
  std::string commands;
  // The commands' help speaks of the formats by label, the --format option by the names it
  // accepts.
  const std::string labels = Listed(ImageFormats(), FormatLabel);
  for (const CommandRule& command : kCommands)
    for (const CommandForm& form : command.forms) {
      std::string text(form.help);
      Replace(&text, "{formats}", labels);
      Replace(&text, "{default}", std::string(ImageFormats().front().label));
      commands += HelpLine(std::string(form.synopsis), text);
    }
  std::string options;
  for (const OptionRule& option : kGeneralOptions) options += OptionHelp(option, nullptr);
  for (const CommandRule& command : kCommands)
    for (const OptionRule& option : command.options) options += OptionHelp(option, &command);
  for (const OptionRule& option : kEndingOptions) options += OptionHelp(option, nullptr);
  std::printf(
      "%s COMMAND [OPTIONS] FILE...\n"
      "\n"
      "znhost loads the znwbmp module through its routine table, as a document engine does, and\n"
      "drives it on WBMP (type 0) images. An input FILE of - is standard input; pipes work too,\n"
      "except where save points are restored.\n"
      "\n"
      "commands:\n"
      "%s"
      "\n"
      "options:\n"
      "%s"
      "\n"
      "exit status: 0 success; 1 a file was refused, could not be read or written, was cut\n"
      "short, or %s; 2 bad usage.\n",
      usage.c_str(), commands.c_str(), options.c_str(), hostlib::kBrokenContractText);
}

// The return type converts to any empty optional, so a caller can report the error, set the exit
// code and leave in one statement.
std::nullopt_t Usage(const std::string& message, int* exitCode) {
  Report(message);
  *exitCode = kBadUsage;
  return std::nullopt;
}

// The option written `-x`, `--name`: from any table, with the command that alone takes it.
std::optional<GivenOption> FindOption(const std::string& written) {
  // ParseCommandLine has made sure of the leading dash, so for a short option only the second
  // character needs comparing.
  auto named = [&](const OptionRule& option) {
    return written == option.longName ||
           (option.shortName != 0 && written.size() == 2 && written[1] == option.shortName);
  };
  for (const OptionRule& option : kGeneralOptions)
    if (named(option)) return GivenOption{&option, nullptr, written};
  // The first match wins whatever command is being run, since that is not known yet. An option
  // name must therefore be unique across all the tables: the same name under two commands would be
  // refused for the second.
  for (const CommandRule& command : kCommands)
    for (const OptionRule& option : command.options)
      if (named(option)) return GivenOption{&option, &command, written};
  for (const OptionRule& option : kEndingOptions)
    if (named(option)) return GivenOption{&option, nullptr, written};
  return std::nullopt;
}

}  // namespace

std::span<const OptionRule> GeneralOptions() {
  return kGeneralOptions;
}
std::span<const CommandRule> Commands() {
  return kCommands;
}
std::span<const OptionRule> EndingOptions() {
  return kEndingOptions;
}

// Counts the processors this process may run on, which can be fewer than the machine has, and
// falls back on 1 so that the answer is usable as a number of threads.
uint32_t CoreCount() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  const int count = CPU_COUNT(&cores);
  return count > 0 ? static_cast<uint32_t>(count) : 1u;
}

// An empty result means there is nothing to run, and exitCode tells why: kOk after --help or
// --version, kBadUsage after an error. The command is the first operand, not the first argument,
// so options may stand before it, as in "znhost -q convert a.wbmp b.png".
std::optional<Invocation> ParseCommandLine(int argc, char** argv, int* exitCode) {
  Invocation invocation;
  std::vector<std::string> operands;
  std::vector<GivenOption> given;
  bool optionsEnd = false;
  *exitCode = kOk;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone dash is an operand, standing for standard input or output, and after "--" everything
    // is, even names that begin with a dash.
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
      // Split at the first equals sign, so the value may hold more of them: --module=/a=b gives
      // /a=b.
      if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
        written = arg.substr(0, equals);
        value = arg.substr(equals + 1);
      }
    } else if (arg.size() > 2) {
      // "-j4" becomes -j with the value 4. Short options cannot be joined: in "-qj4" the rest is
      // taken as a value for -q, which has none, and the whole is reported as unknown.
      written = arg.substr(0, 2);
      value = arg.substr(2);
    }
    const std::optional<GivenOption> option = FindOption(written);
    const bool takesValue = option && !option->rule->value.empty();
    if (!option || (value && !takesValue && !arg.starts_with("--")))
      return Usage("unknown option " + arg + kSee, exitCode);
    if (value && !takesValue) return Usage(written + " takes no value", exitCode);
    // The next argument is taken as it is, even if it starts with a dash, so "-o --" names a
    // folder called "--".
    if (takesValue && !value) {
      if (i + 1 >= argc) return Usage(written + " needs a value", exitCode);
      value = argv[++i];
    }
    given.push_back(*option);
    // The value is stored before the command is known; whether the option suits the command is
    // settled after the loop.
    const std::string problem = option->rule->take(invocation, written, value.value_or(""));
    if (!problem.empty()) return Usage(problem, exitCode);
    if (option->rule->endsRun) return std::nullopt;
  }

  if (operands.empty())
    return Usage("no command; use " + Listed(Commands(), CommandName) + kSee, exitCode);
  for (const CommandRule& command : kCommands)
    if (operands.front() == command.name) invocation.command = &command;
  if (invocation.command == nullptr)
    return Usage("unknown command " + operands.front() + kSee, exitCode);
  // Options in the general and ending tables carry no command and go with any; the others must
  // belong to the command found.
  for (const GivenOption& option : given)
    if (option.command != nullptr && option.command != invocation.command)
      return Usage(
          std::string(invocation.command->name) + " has no option " + option.written + kSee,
          exitCode);
  // The first operand was the command itself; what remains are its files.
  invocation.files.assign(operands.begin() + 1, operands.end());
  // Runs last because it needs the command, the files and all the options, and may still complete
  // the invocation.
  const std::string problem = invocation.command->check(invocation, given);
  if (!problem.empty()) return Usage(problem, exitCode);
  return invocation;
}

}  // namespace znhost
