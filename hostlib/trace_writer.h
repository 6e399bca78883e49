// Writes the conversation between a host and the module as text, one line per call, in the
// order the calls happen. A module routine that calls back into the host while it runs opens a
// block: "Name(arguments) {", the host calls it made, indented, then "} -> result". A module
// routine that makes no call back fits on one line: "Name(arguments) -> result".
// Host calls (stream operations, output routines) use the line format of Describe().
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "call.h"

namespace hostlib {

class TraceWriter {
 public:
  explicit TraceWriter(std::FILE* out) : out_(out) {}
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // The host is about to call a module routine, e.g. "ZnStreamRead(stream, record)".
  void Enter(std::string call);
  // The routine returned; `result` is "" for routines without one, else e.g. "0 StatusOk".
  void Leave(const std::string& result);
  // The module called the host.
  void Host(const Call& call);
  void Line(const std::string& text);

 private:
  void Write(const std::string& text);

  std::FILE* out_;
  std::string pending_;  // the open module call, until it calls back or returns
  bool inside_ = false;
  bool opened_ = false;
};

// A stream's answer to the module's tell, from a position of 64 bits: the position when it fits
// in the module's 32, else a failure; written to `trace` when there is one.
int32_t AnswerTell(uint64_t position, uint32_t* out, TraceWriter* trace);

// "0 StatusOk", "-2 StatusBadFormat", "-6 StatusNoMemory", "-1 StatusSeekFailed", or the number.
std::string StatusText(ZnStatus status);

}  // namespace hostlib
