// The znhost command line: a command, its options and its files, read with the tool's own
// messages for every mistake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output.h"

namespace znhost {

enum class Command { Convert, Info, Trace, Check };

struct Invocation {
  Command command = Command::Info;
  std::string modulePath;  // empty: refhost::LocateModule()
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

// The invocation, or nothing when the run ends here: `*exitCode` is then 0 after --help or
// --version, or 2 after a usage error, already reported.
std::optional<Invocation> ParseCommandLine(int argc, char** argv, int* exitCode);

// The cores this process may run on.
uint32_t CoreCount();

}  // namespace znhost
