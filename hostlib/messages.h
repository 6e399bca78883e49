// What every host of the project tells its users about a file the module refused or cut short,
// and about a module or a load that failed: the same words in znhost, the desktop loaders and the
// Python binding. The module's status is the verdict; these texts are the host's explanation of
// it. The refusal and truncation texts are include/znwbmp/zn_reasons.h's, which C hosts call as
// well.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "znwbmp/zn_reasons.h"

namespace hostlib {

inline constexpr const char* kRefusedText = ZN_REFUSED_TEXT;
// The module's two allocations, when they fail.
inline constexpr const char* kNoRecordText = "the module could not allocate a record";
inline constexpr const char* kNoRowBufferText = "the module could not allocate its row buffer";
// The host's own allocation, when it fails.
inline constexpr const char* kNoMemoryText = "not enough memory";

inline constexpr const char* kBrokenContractText = "the module broke the host contract";
// kBrokenContractText, ": " and the first departure the decoder noted.
std::string BrokenContractMessage(const std::string& problem);
// "the module is unusable: " and why (its routine table lacks a routine, ...).
std::string UnusableMessage(const std::string& problem);
// "cannot load the module PATH: why".
std::string ModuleNotLoadedMessage(const std::string& path, const std::string& why);
// "cannot read: " and the system's text for `error` (an errno).
std::string ReadFailedMessage(int error);
// "cannot read: " and `why`, the system's own words.
std::string ReadFailedMessage(const std::string& why);
// "not enough memory for the pixels of a 20000 x 20000 image".
std::string NoPixelMemoryMessage(uint32_t width, uint32_t height);
// "the load was closed before row 2 of 7": the caller ended the load before the rows came.
std::string ClosedEarlyMessage(uint32_t row, uint32_t height);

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

}  // namespace hostlib
