/*
 * Turns the recorded calls into what tests compare: text lines, output rows or a count per kind,
 * each computed afresh from the list.
 */
#include "transcript.h"

#include <algorithm>

namespace support {

std::vector<std::string> Transcript::Lines() const {
  std::vector<std::string> lines;
  lines.reserve(calls_.size());
  for (const Call& call : calls_) lines.push_back(hostlib::Describe(call));
  return lines;
}

// Copies the bytes, so the answer stays valid after Clear or further Add calls.
std::vector<std::vector<uint8_t>> Transcript::Rows() const {
  std::vector<std::vector<uint8_t>> rows;
  for (const Call& call : calls_)
    if (call.kind == CallKind::OutRow) rows.push_back(call.bytes);
  return rows;
}

int Transcript::CountOf(CallKind kind) const {
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [kind](const Call& c) { return c.kind == kind; }));
}

}  // namespace support
