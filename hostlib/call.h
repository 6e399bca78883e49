// One call in the conversation between a host and the module: a stream call the module makes or
// an output-routine call, with its arguments and answer, as the decoder hands it on and the
// trace writes it. Each call formats as one stable line (see Describe).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "znwbmp/zn_filter.h"

namespace hostlib {

enum class CallKind {
  Read,
  Seek,
  Tell,
  OutUnitEnd,
  OutSectionKind,
  OutImageHeader,
  OutColorBegin,
  OutColorEntry,
  OutColorEnd,
  OutRow,
};

struct Call {
  CallKind kind;
  // Read: count, count delivered. Seek: origin, position. Tell: position reported.
  // OutUnitEnd: kind, zero. OutSectionKind, OutColorEntry: the three values.
  uint32_t args[3] = {0, 0, 0};
  int64_t answer = 0;
  ZnUserValue user1 = 0;
  ZnUserValue user2 = 0;
  const void* address = nullptr;    // OutRow, OutImageHeader, Read: the address handed over
  std::vector<uint8_t> bytes = {};  // OutRow: the row; OutImageHeader: its 52 bytes
};

// One line per call, for example:
//   read count=1 -> 0 got=1
//   seek origin=0 position=2 -> 0
//   tell -> 0 position=4
//   OutSectionKind(4, 0, 0) -> 0
//   OutImageHeader(52, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0) -> 0
//   OutColorBegin() -> 0
//   OutColorEntry(0xffffffff, 0xffffffff, 0xffffffff) -> 0
//   OutColorEnd() -> 0
//   OutRow(2 bytes: ff 7f) -> 0
//   OutUnitEnd(EndOfRow, 0) -> 1
std::string Describe(const Call& call);

}  // namespace hostlib
