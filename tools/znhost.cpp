// znhost: the reference filter host. Loads the module through its routine table as a document
// engine does and converts, describes, traces or checks WBMP images with it.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "commands.h"

namespace {

std::optional<znhost::ImageFormat> FormatFromName(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name == "png") return znhost::ImageFormat::Png;
  if (name == "pbm") return znhost::ImageFormat::Pbm;
  return std::nullopt;
}

std::optional<znhost::ImageFormat> FormatFromPath(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  return FormatFromName(path.substr(dot + 1));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "znhost: the reference host of the znwbmp WBMP import filter module.\n"
      "Loads the module through its routine table and drives it as a document engine "
      "does."};
  app.set_version_flag("--version", std::string("znhost ") + ZN_VERSION);
  app.require_subcommand(1);
  app.fallthrough();

  znhost::Options options;
  app.add_option("--module", options.modulePath,
                 "Module file to load (default: the one beside znhost, then the installed one)");
  app.add_flag("-q,--quiet", options.quiet, "No progress bar");

  std::string input, output, formatName;
  CLI::App* convert = app.add_subcommand("convert", "Decode IN.wbmp and write it as PNG or PBM");
  convert->add_option("input", input, "WBMP file")->required();
  convert->add_option("output", output, "OUT.png or OUT.pbm, or - for standard output")->required();
  convert->add_option("--format", formatName, "png or pbm (needed with -)")
      ->check(CLI::IsMember({"png", "pbm"}, CLI::ignore_case));

  std::vector<std::string> inputs;
  bool json = false;
  CLI::App* info = app.add_subcommand("info", "Whether the module accepts each file, and its size");
  info->add_option("inputs", inputs, "WBMP files")->required();
  info->add_flag("--json", json, "One JSON object per file, one per line");

  uint32_t endOfRowEvery = 0;
  std::optional<uint32_t> saveAt;
  CLI::App* trace = app.add_subcommand("trace", "Print every call between host and module");
  trace->add_option("input", input, "WBMP file")->required();
  trace->add_option("--end-of-row", endOfRowEvery,
                    "Answer 1 to EndOfRow every N rows, so that each read returns (default 0: "
                    "never)");
  trace->add_option("--save-at", saveAt,
                    "Take a save point after ROW rows, read to the end, restore it and read "
                    "again");

  uint32_t every = 3;
  CLI::App* check = app.add_subcommand("check", "Conformance run of the module on each file");
  check->add_option("inputs", inputs, "WBMP files")->required();
  check->add_option("--every", every, "K for the pass that answers 1 every K rows (default 3)")
      ->check(CLI::PositiveNumber);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    std::fprintf(stderr, "znhost: %s (see znhost --help)\n", error.what());
    return znhost::kBadUsage;
  }

  std::optional<znhost::ImageFormat> format;
  if (convert->parsed()) {
    format = formatName.empty() ? FormatFromPath(output) : FormatFromName(formatName);
    if (!format) {
      std::fprintf(stderr,
                   "znhost: %s: cannot tell the output format from the name; use "
                   "--format png or --format pbm\n",
                   output.c_str());
      return znhost::kBadUsage;
    }
  }

  std::string error;
  const std::unique_ptr<refhost::Module> module = znhost::LoadModule(options, &error);
  if (module == nullptr) {
    znhost::Report(error);
    return znhost::kFileFailed;
  }
  if (convert->parsed()) return znhost::Convert(*module, options, input, output, format);
  if (info->parsed()) return znhost::Info(*module, inputs, json);
  if (trace->parsed()) return znhost::Trace(*module, input, endOfRowEvery, saveAt);
  return znhost::Check(*module, inputs, every);
}
