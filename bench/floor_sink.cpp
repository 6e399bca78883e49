/*
 * Sets the floor's call target by constant initialization, before any dynamic initializer runs.
 */
#include "floor_sink.h"

namespace znbench {

namespace {

[[gnu::noinline]] void EmptyRowSink(const uint8_t*) {}

}  // namespace

FloorSinkFn volatile floorSink = &EmptyRowSink;

}  // namespace znbench
