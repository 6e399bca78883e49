// The module's own thin layer over HostStream: every byte the module reads, every seek and every
// tell passes through these three operations, so that the host's answers are taken in one place.
#pragma once

#include <cstdint>

#include "wbmp/header.h"
#include "znwbmp/zn_filter.h"

// Reads up to `count` bytes to `destination` and answers how many arrived. A host that reports
// more than it was asked for is taken to have delivered exactly what was asked; a read that
// fails but reports bytes counts those bytes.
inline uint16_t StreamReadBytes(HostStream* stream, void* destination, uint16_t count) {
  uint32_t delivered = 0;
  stream->read(stream, destination, count, &delivered);
  return delivered < count ? static_cast<uint16_t>(delivered) : count;
}

// Moves to an absolute position. The host takes the origin before the position.
inline int16_t StreamSeekTo(HostStream* stream, uint32_t position, uint32_t origin = 0) {
  return stream->seek(stream, origin, position) == 0 ? 0 : -1;
}

// Answers the current position, or 0xFFFFFFFF when the host's tell fails.
inline uint32_t StreamTellPos(HostStream* stream) {
  uint32_t position = 0;
  return stream->tell(stream, &position) == 0 ? position : 0xFFFFFFFFu;
}

// One header byte; false when the stream delivered none, so that an empty or cut file is never
// taken for WBMP.
inline bool ReadHeaderByte(HostStream* stream, uint8_t* destination) {
  return StreamReadBytes(stream, destination, 1) != 0;
}

// One header integer, a one-byte read for each of its bytes; false for one cut short or longer
// than four bytes, so that nothing rests on bytes the stream did not hold.
inline bool ReadHeaderInteger(HostStream* stream, uint32_t* value) {
  const auto nextByte = [stream](uint8_t* next) { return ReadHeaderByte(stream, next); };
  return wbmp::ReadInteger(nextByte, value) == wbmp::IntegerStep::Done;
}
