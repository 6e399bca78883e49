// The floor's per-row call: an empty routine reached through a pointer that lives in another
// translation unit and is read as volatile, so the compiler can neither inline nor drop it.
#pragma once

#include <cstdint>

namespace znbench {

using FloorSinkFn = void (*)(const uint8_t* row);
extern FloorSinkFn volatile floorSink;

}  // namespace znbench
