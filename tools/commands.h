// The znhost commands. Each prints its own results, one line per error on standard error, and
// answers the exit code.
#pragma once

#include <string>

#include "command_line.h"
#include "host_common.h"

namespace znhost {

int Convert(const hostlib::Module& module, const Invocation& invocation);
int Info(const hostlib::Module& module, const Invocation& invocation);
int Trace(const hostlib::Module& module, const Invocation& invocation);
int Check(const hostlib::Module& module, const Invocation& invocation);

// Decodes `input` and writes it to `output` ("-" for standard output). Reports what went wrong
// and answers false then.
// `folder`: the descriptor of the folder `output` is in, held by the caller, or -1.
bool ConvertFile(const hostlib::Module& module, const std::string& input, const std::string& output,
                 ImageFormat format, bool showProgress, int folder = -1);

// Converts each file into `invocation.directory`, `invocation.jobs` at once.
int ConvertMany(const hostlib::Module& module, const Invocation& invocation);

// An error after standard output was written: a failed write there is one more failure.
int FinishStandardOutput(int code);

}  // namespace znhost
