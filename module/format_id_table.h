// The formats this module reads: one entry, WBMP type 0.
#pragma once

#include <cstdint>

#include "znwbmp/zn_filter.h"

struct FormatIdEntry {
  uint16_t id;
  uint8_t kind;  // always 4; nothing reads it
  char name[41];
};

inline constexpr FormatIdEntry FormatIdTable[] = {{ZN_FORMAT_ID_WBMP, 4, "Wireless Bitmap"}};
