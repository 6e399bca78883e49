// What every host of the project tells its users about a file the module refused or cut short:
// the same words in znhost, the desktop loader and the Python binding. The module's status is
// the verdict; these texts are the host's explanation of it, read from the header with wbmp/.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "../wbmp/header.h"

namespace refhost {

inline constexpr const char* kRefusedText = "not a WBMP image this module accepts";
// The module's two allocations, when they fail.
inline constexpr const char* kNoRecordText = "the module could not allocate a record";
inline constexpr const char* kNoRowBufferText = "the module could not allocate its row buffer";

// Why the header at the start of `bytes` is refused, e.g. "type 1; only type 0 is read", "width
// 0", "width 65536; the largest is 65535", "an integer longer than four bytes", "the file ends
// inside its header", "empty file"; where the bytes begin with another common format's
// signature, that instead: "it is a PNG image" (PNG, JPEG, GIF, BMP, TIFF, WebP, ICO, CUR and
// the netpbm formats, each told by at most the first ten bytes). Empty when the header is one
// the module accepts.
std::string RefusalReason(std::span<const uint8_t> bytes);

// kRefusedText, followed by the reason in parentheses when there is one; "empty file, " first
// when `bytes` is empty.
std::string RefusedMessage(std::span<const uint8_t> bytes);

// "truncated: the file ends in row 2 of 7": `row` is the first row the file does not hold whole.
std::string TruncatedMessage(uint32_t row, uint32_t height);

}  // namespace refhost
