/*
 * The module's own thin layer over HostStream: every byte the module reads, every seek and
 * every tell passes through these three operations. Not part of what a host includes.
 */
#ifndef ZNWBMP_HOST_ZN_STREAM_ACCESS_H
#define ZNWBMP_HOST_ZN_STREAM_ACCESS_H

#include "zn_filter.h"

/* Reads `count` bytes to `destination`; stores the low 16 bits of the host's count in
 * `*countRead` whether or not the read succeeded. Answers 0, or -1 when the host's read fails. */
static inline int16_t StreamReadBytes(HostStream* stream, void* destination, uint16_t count,
                                      uint16_t* countRead) {
  uint32_t delivered = 0;
  int32_t answer = stream->read(stream, destination, count, &delivered);
  *countRead = (uint16_t)delivered;
  return answer == 0 ? 0 : -1;
}

/* Moves to an absolute position. The host takes the origin before the position. */
static inline int16_t StreamSeekTo(HostStream* stream, uint32_t position, uint32_t origin) {
  return stream->seek(stream, origin, position) == 0 ? 0 : -1;
}

/* Answers the current position, or 0xFFFFFFFF when the host's tell fails. */
static inline uint32_t StreamTellPos(HostStream* stream) {
  uint32_t position = 0;
  return stream->tell(stream, &position) == 0 ? position : 0xFFFFFFFFu;
}

#endif /* ZNWBMP_HOST_ZN_STREAM_ACCESS_H */
