// The WBMP (type 0) header as the reader sees it: a type byte that must be 0, a fixed-header
// byte never examined, then width and height as multi-byte integers of 1 to 4 bytes (seven value
// bits per byte, bit 7 set on every byte but the last, most significant group first).
#pragma once

#include <cstdint>

inline constexpr uint8_t kWbmpType0 = 0;
inline constexpr uint32_t kWidthPosition = 2;  // the width always begins at byte 2
inline constexpr int kMaxIntegerBytes = 4;
inline constexpr uint8_t kContinuationBit = 0x80;
inline constexpr uint8_t kValueBits = 0x7F;
inline constexpr uint32_t kDimensionLimit = 65536;  // widths and heights the rows are read with
