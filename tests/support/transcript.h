// A transcript of the conversation between a host and the module, for the tests: every stream
// call the module makes and every output-routine call, in order, with arguments and answers,
// each as the line hostlib::Describe gives it.
#pragma once

#include <string>
#include <vector>

#include "hostlib/call.h"

namespace support {

using hostlib::Call;
using hostlib::CallKind;

class Transcript {
 public:
  void Add(Call call) { calls_.push_back(std::move(call)); }
  const std::vector<Call>& Calls() const { return calls_; }
  std::vector<std::string> Lines() const;
  // The bytes of every OutRow call, in order.
  std::vector<std::vector<uint8_t>> Rows() const;
  int CountOf(CallKind kind) const;
  void Clear() { calls_.clear(); }

 private:
  std::vector<Call> calls_;
};

}  // namespace support
