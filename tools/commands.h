// The znhost commands. Each prints its own results and one line per error on standard error,
// and answers the exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host_common.h"
#include "output.h"

namespace znhost {

int Convert(const refhost::Module& module, const Options& options, const std::string& input,
            const std::string& output, std::optional<ImageFormat> format);
int Info(const refhost::Module& module, const std::vector<std::string>& inputs, bool json);
int Trace(const refhost::Module& module, const std::string& input, uint32_t endOfRowEvery,
          std::optional<uint32_t> saveAt);
int Check(const refhost::Module& module, const std::vector<std::string>& inputs, uint32_t every);

// "znhost: " and the message, on standard error.
void Report(const std::string& message);

}  // namespace znhost
