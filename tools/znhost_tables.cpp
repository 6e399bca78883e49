// znhost_tables: znhost's command and format tables, for the files written beside the tool.
//   znhost_tables completion FILE   FILE, the bash completion, with its lists made from the tables
//   znhost_tables manual FILE       FILE, the manual page's source, held to the tables
// The completion is kept in the source tree with its lists written out, so that it works as it
// is, installed or sourced from a checkout, and never asks a znhost at run time; the tests run
// both commands, and the first, written back over the file, is how a new row reaches it.
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

using znhost::CommandRule;
using znhost::OptionRule;
using znhost::ValueKind;

// "-o --output-dir": how an option may be written, the short name first.
std::vector<std::string> Spellings(const OptionRule& option) {
  std::vector<std::string> names;
  if (option.shortName != 0) names.push_back(std::string("-") + option.shortName);
  names.emplace_back(option.longName);
  return names;
}

// Appends a word to a list of words separated by spaces.
void Append(std::string* list, std::string_view word) {
  if (!list->empty()) *list += ' ';
  *list += word;
}

void Add(std::string* list, const OptionRule& option) {
  for (const std::string& name : Spellings(option)) Append(list, name);
}

std::string Lists() {
  std::string commands, common, file, folder, format, other, formats;
  std::string perCommand;
  for (const CommandRule& command : znhost::Commands()) {
    Append(&commands, command.name);
    std::string options;
    for (const OptionRule& option : command.options) Add(&options, option);
    perCommand += "  local options_" + std::string(command.name) + "=\"" + options + "\"\n";
  }
  for (auto table : {znhost::GeneralOptions(), znhost::EndingOptions()})
    for (const OptionRule& option : table) Add(&common, option);
  auto sort = [&](const OptionRule& option) {
    if (option.value.empty()) return;
    switch (option.kind) {
      case ValueKind::File: Add(&file, option); break;
      case ValueKind::Folder: Add(&folder, option); break;
      case ValueKind::FormatName: Add(&format, option); break;
      case ValueKind::None: Add(&other, option); break;
    }
  };
  for (const OptionRule& option : znhost::GeneralOptions()) sort(option);
  for (const CommandRule& command : znhost::Commands())
    for (const OptionRule& option : command.options) sort(option);
  for (const OptionRule& option : znhost::EndingOptions()) sort(option);
  for (const znhost::ImageFormat& f : znhost::ImageFormats()) Append(&formats, f.name);
  return "  local commands=\"" + commands + "\"\n" + "  local common=\"" + common + "\"\n" +
         perCommand + "  local take_file=\"" + file + "\"\n" + "  local take_folder=\"" + folder +
         "\"\n" + "  local take_format=\"" + format + "\"\n" + "  local take_other=\"" + other +
         "\"\n" + "  local formats=\"" + formats + "\"\n";
}

int Completion(std::istream& in) {
  std::string line, out;
  int part = 0;  // before the lists, in them, after them
  while (std::getline(in, line)) {
    if (part == 1 && line == "  # END lists") {
      out += Lists();
      part = 2;
    }
    if (part != 1) out += line + "\n";
    if (part == 0 && line == "  # BEGIN lists") part = 1;
  }
  if (part != 2) {
    std::cerr << "znhost_tables: no \"# BEGIN lists\" and \"# END lists\" lines\n";
    return 1;
  }
  std::cout << out;
  return 0;
}

// The words of a line of mdoc after `.`: ".It Fl o Ar dir , Fl -output-dir Ar dir"; none for
// a line of text.
std::vector<std::string> Words(const std::string& line) {
  if (!line.starts_with(".")) return {};
  std::istringstream words(line.substr(1));
  std::vector<std::string> list;
  for (std::string word; words >> word;) list.push_back(word);
  return list;
}

bool IsMacro(const std::string& word) {
  return word.size() >= 2 && word.size() <= 3 && std::isupper(static_cast<unsigned char>(word[0]));
}

// The options a line names with Fl: "Fl h | -help" is -h and --help.
std::set<std::string> Flags(const std::vector<std::string>& words, bool* hasValue = nullptr) {
  std::set<std::string> flags;
  bool inFlag = false;
  for (const std::string& word : words) {
    if (IsMacro(word)) {
      inFlag = word == "Fl";
      if (hasValue != nullptr && (word == "Ar" || word == "Cm")) *hasValue = true;
    } else if (inFlag && word != "|" && word != ",") {
      flags.insert("-" + word);
    }
  }
  return flags;
}

// The words a line gives with Cm: "Fl -format Cm png | pbm" gives png and pbm.
std::string Choices(const std::vector<std::string>& words) {
  std::string choices;
  bool inChoice = false;
  for (const std::string& word : words)
    if (IsMacro(word))
      inChoice = word == "Cm";
    else if (inChoice && word != "|")
      Append(&choices, word);
  return choices;
}

std::string Joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) Append(&text, name);
  return text.empty() ? "(none)" : text;
}

// The page's SYNOPSIS gives each command with its own options, and OPTIONS describes each option
// with the command it is for and its value as the tables have them.
int Manual(std::istream& in) {
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(Words(line));
  std::vector<std::string> faults;

  struct Row {
    const OptionRule* option;
    const CommandRule* command;
  };
  std::map<std::string, Row> byName;
  std::set<std::string> general, ending;
  for (const OptionRule& option : znhost::GeneralOptions())
    for (const std::string& name : Spellings(option)) {
      byName[name] = {&option, nullptr};
      general.insert(name);
    }
  for (const CommandRule& command : znhost::Commands())
    for (const OptionRule& option : command.options)
      for (const std::string& name : Spellings(option)) byName[name] = {&option, &command};
  for (const OptionRule& option : znhost::EndingOptions())
    for (const std::string& name : Spellings(option)) {
      byName[name] = {&option, nullptr};
      ending.insert(name);
    }

  std::string formats;
  for (const znhost::ImageFormat& format : znhost::ImageFormats()) Append(&formats, format.name);
  // Where the page gives an option that takes a format name, it gives the names of the table.
  auto checkFormats = [&](const std::vector<std::string>& words) {
    for (const std::string& flag : Flags(words)) {
      const auto row = byName.find(flag);
      if (row != byName.end() && row->second.option->kind == ValueKind::FormatName &&
          Choices(words) != formats)
        faults.push_back(flag + " takes " + Choices(words) + " in the page, " + formats +
                         " in the table");
    }
  };
  std::string section;
  std::map<std::string, std::set<std::string>> synopsis;  // command: the options of its forms
  std::set<std::string> alone;  // the options of the form without a command
  std::set<std::string> form;
  std::string formCommand;
  auto endForm = [&] {
    if (formCommand.empty())
      alone.insert(form.begin(), form.end());
    else
      synopsis[formCommand].insert(form.begin(), form.end());
    form.clear();
    formCommand.clear();
  };
  std::set<std::string> described;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string>& words = lines[i];
    if (words.empty()) continue;
    if (words[0] == "Sh") {
      if (section == "SYNOPSIS") endForm();
      section = words.size() > 1 ? words[1] : "";
      continue;
    }
    if (section == "SYNOPSIS" || (section == "OPTIONS" && words[0] == "It")) checkFormats(words);
    if (section == "SYNOPSIS") {
      if (words[0] == "Nm" && words.size() == 1) endForm();
      if (words[0] == "Cm" && words.size() > 1 && formCommand.empty()) formCommand = words[1];
      for (const std::string& flag : Flags(words))
        if (!general.contains(flag)) form.insert(flag);
    }
    if (section == "OPTIONS" && words[0] == "It") {
      bool hasValue = false;
      const std::set<std::string> flags = Flags(words, &hasValue);
      // The entry's first line names the command it is for: ".Cm convert :".
      std::string command;
      if (i + 1 < lines.size() && lines[i + 1].size() > 1 && lines[i + 1][0] == "Cm")
        command = lines[i + 1][1];
      for (const std::string& flag : flags) {
        described.insert(flag);
        const auto row = byName.find(flag);
        if (row == byName.end()) {
          faults.push_back("OPTIONS describes " + flag + ", which znhost does not have");
          continue;
        }
        const std::string owner(row->second.command ? row->second.command->name : "");
        if (command != owner)
          faults.push_back("OPTIONS gives " + flag + " for " +
                           (command.empty() ? "every" : command) + " command, the table for " +
                           (owner.empty() ? "every" : owner));
        if (hasValue != !row->second.option->value.empty())
          faults.push_back("OPTIONS gives " + flag + (hasValue ? " a value" : " no value") +
                           ", the table " + (hasValue ? "none" : "one"));
      }
    }
  }
  for (const auto& [name, row] : byName)
    if (!described.contains(name)) faults.push_back("OPTIONS does not describe " + name);
  for (const CommandRule& command : znhost::Commands()) {
    const std::string name(command.name);
    // Its forms name each of its options, by either spelling, and no other.
    std::set<std::string> given = synopsis[name], missing;
    for (const OptionRule& option : command.options) {
      bool named = false;
      for (const std::string& spelling : Spellings(option)) named |= given.erase(spelling) != 0;
      if (!named) missing.insert(std::string(option.longName));
    }
    if (!missing.empty())
      faults.push_back("SYNOPSIS does not give " + name + " " + Joined(missing));
    if (!given.empty()) faults.push_back("SYNOPSIS gives " + name + " " + Joined(given));
    synopsis.erase(name);
  }
  for (const auto& [name, options] : synopsis)
    faults.push_back("SYNOPSIS gives a command znhost does not have: " + name);
  if (alone != ending)
    faults.push_back("SYNOPSIS gives alone " + Joined(alone) + ", the table " + Joined(ending));
  for (const std::string& fault : faults) std::cerr << "znhost.1: " << fault << "\n";
  return faults.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc == 3 ? argv[1] : "";
  if (command != "completion" && command != "manual") {
    std::cerr << "usage: znhost_tables completion|manual FILE\n";
    return 2;
  }
  std::ifstream file(argv[2]);
  if (!file) {
    std::cerr << "znhost_tables: cannot read " << argv[2] << "\n";
    return 1;
  }
  return command == "completion" ? Completion(file) : Manual(file);
}
