// For the tests: a HostStream over bytes in memory, whose reads, seeks and tells can be made to
// fail or come up short at a chosen call, once or from then on, and which can log every call to a
// Transcript.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "transcript.h"
#include "znwbmp/zn_filter.h"

namespace support {

enum class StreamOp { Read, Seek, Tell };

struct Fault {
  enum class Effect {
    Fail,   // answer -1, deliver nothing, leave the position and the out-word alone
    Short,  // reads only: answer 0 but deliver at most `bytes` bytes
  };
  StreamOp op = StreamOp::Read;
  uint32_t atCall = 1;  // counted per operation, from 1
  bool fromThenOn = false;
  Effect effect = Effect::Fail;
  uint32_t bytes = 0;
};

class MemoryStream {
 public:
  explicit MemoryStream(std::vector<uint8_t> bytes);
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  // What the module is handed; it points back at this object.
  HostStream* Stream() { return &stream_; }

  void LogTo(Transcript* transcript) { transcript_ = transcript; }
  void AddFault(const Fault& fault) { faults_.push_back(fault); }
  void ClearFaults() { faults_.clear(); }

  uint32_t Position() const { return position_; }
  void SetPosition(uint32_t position) { position_ = position; }
  uint32_t CallCount(StreamOp op) const { return counts_[static_cast<int>(op)]; }
  std::span<const uint8_t> Bytes() const { return bytes_; }

 private:
  static int32_t ZN_CALL ReadThunk(HostStream*, void*, uint32_t, uint32_t*);
  static int32_t ZN_CALL SeekThunk(HostStream*, uint32_t, uint32_t);
  static int32_t ZN_CALL TellThunk(HostStream*, uint32_t*);
  static MemoryStream* Self(HostStream* stream);

  const Fault* FaultFor(StreamOp op);

  HostStream stream_;  // first: the module's pointer is this object's address
  std::vector<uint8_t> bytes_;
  uint32_t position_ = 0;
  uint32_t counts_[3] = {0, 0, 0};
  std::vector<Fault> faults_;
  Transcript* transcript_ = nullptr;
};

}  // namespace support
