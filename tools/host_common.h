// What every znhost command shares: finding and loading the module, opening an input file as a
// document, and the outcome of a command (exit code and a one-line message).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "refhost/decoder.h"
#include "refhost/file_stream.h"
#include "refhost/module.h"

namespace znhost {

// Exit codes.
constexpr int kOk = 0;
constexpr int kFileFailed = 1;  // refused, unreadable or unwritable
constexpr int kBadUsage = 2;

inline constexpr const char* kRefused = "not a WBMP image this module accepts";

struct Options {
  std::string modulePath;  // empty: look beside the tool, then in the installed place
  bool quiet = false;
};

// Loads the module the options name, or the first one found in the usual places. On failure
// `error` names every place looked at.
std::unique_ptr<refhost::Module> LoadModule(const Options& options, std::string* error);

// An input file opened through the host's own file stream and taken by the module through
// ZnStreamOpen and ZnStreamSection. `error` is empty when the image is ready for reading.
struct Document {
  refhost::FileStream file;
  std::unique_ptr<refhost::Decoder> decoder;
  ZnFileInfo fileInfo{};
  uint64_t dataOffset = 0;  // where the module stood after section set-up: the first row byte
  std::string error;        // "FILE: cause", ready to print
};

// Opens `path` and runs the calling order up to the first ZnStreamRead.
void OpenDocument(const refhost::Module& module, const std::string& path, Document* document,
                  refhost::TraceWriter* trace = nullptr);

// A one-line description of a row count that a cut file leaves short, e.g. "truncated: the
// file ends in row 3 of 10".
std::string TruncatedAt(uint32_t row, uint32_t height);

}  // namespace znhost
