/*
 * Serves reads, seeks and tells from a byte vector through a table of plain function pointers.
 * Each thunk recovers its object from the stream pointer, asks FaultFor whether this call is to go
 * wrong, acts, and then logs arguments and answer if a transcript is set. The three share one
 * position, which reads advance and seeks replace.
 */
#include "memory_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace support {

MemoryStream::MemoryStream(std::vector<uint8_t> bytes)
    : stream_{nullptr, &ReadThunk, nullptr, &SeekThunk, &TellThunk}, bytes_(std::move(bytes)) {
  // Self casts the stream pointer straight to the object, which holds only while stream_ is at
  // offset 0.
  static_assert(offsetof(MemoryStream, stream_) == 0);
}

MemoryStream* MemoryStream::Self(HostStream* stream) {
  return reinterpret_cast<MemoryStream*>(stream);
}

const Fault* MemoryStream::FaultFor(StreamOp op) {
  // Counted before matching, so the first call is 1, and failed calls count too. With several
  // matching faults the one added first wins.
  const uint32_t call = ++counts_[static_cast<int>(op)];
  for (const Fault& fault : faults_)
    if (fault.op == op && (call == fault.atCall || (fault.fromThenOn && call > fault.atCall)))
      return &fault;
  return nullptr;
}

int32_t ZN_CALL MemoryStream::ReadThunk(HostStream* stream, void* destination, uint32_t count,
                                        uint32_t* countRead) {
  MemoryStream& self = *Self(stream);
  const Fault* fault = self.FaultFor(StreamOp::Read);
  int32_t answer = 0;
  uint32_t delivered = 0;
  if (fault != nullptr && fault->effect == Fault::Effect::Fail) {
    answer = -1;
  } else {
    // A seek may leave the position past the end; without this test the unsigned subtraction would
    // wrap. Such a read answers 0 with 0 bytes.
    const std::size_t available =
        self.position_ < self.bytes_.size() ? self.bytes_.size() - self.position_ : 0;
    delivered = static_cast<uint32_t>(std::min<std::size_t>(count, available));
    if (fault != nullptr) delivered = std::min(delivered, fault->bytes);
    if (delivered != 0) std::memcpy(destination, self.bytes_.data() + self.position_, delivered);
    self.position_ += delivered;
    *countRead = delivered;
  }
  if (self.transcript_ != nullptr)
    self.transcript_->Add({.kind = CallKind::Read,
                           .args = {count, delivered, 0},
                           .answer = answer,
                           .address = destination});
  return answer;
}

int32_t ZN_CALL MemoryStream::SeekThunk(HostStream* stream, uint32_t origin, uint32_t position) {
  MemoryStream& self = *Self(stream);
  const Fault* fault = self.FaultFor(StreamOp::Seek);
  int32_t answer = 0;
  // Any fault fails a seek, whatever its effect.
  if (fault != nullptr || origin != 0)
    answer = -1;
  else
    self.position_ = position;
  if (self.transcript_ != nullptr)
    self.transcript_->Add(
        {.kind = CallKind::Seek, .args = {origin, position, 0}, .answer = answer});
  return answer;
}

int32_t ZN_CALL MemoryStream::TellThunk(HostStream* stream, uint32_t* position) {
  MemoryStream& self = *Self(stream);
  const Fault* fault = self.FaultFor(StreamOp::Tell);
  int32_t answer = 0;
  if (fault != nullptr)
    answer = -1;
  else
    *position = self.position_;
  if (self.transcript_ != nullptr)
    self.transcript_->Add({.kind = CallKind::Tell,
                           .args = {fault != nullptr ? 0xFFFFFFFFu : self.position_, 0, 0},
                           .answer = answer});
  return answer;
}

}  // namespace support
