// A HostStream over bytes the caller keeps, with nothing but reading, seeking and telling: no
// faults, no counts, no transcript. For hosts that time the module or feed it whole files, where
// a read should cost little more than its copy.
#pragma once

#include <cstdint>
#include <span>

#include "znwbmp/zn_filter.h"

namespace hostlib {

class SpanStream {
 public:
  // `bytes` must outlive the stream; streams of 4 GiB and more are not supported.
  explicit SpanStream(std::span<const uint8_t> bytes);
  SpanStream(const SpanStream&) = delete;
  SpanStream& operator=(const SpanStream&) = delete;

  HostStream* Stream() { return &stream_; }
  uint32_t Position() const { return position_; }
  void SetPosition(uint32_t position) { position_ = position; }
  std::span<const uint8_t> Bytes() const { return {data_, size_}; }

 private:
  static int32_t ZN_CALL Read(HostStream*, void*, uint32_t, uint32_t*);
  static int32_t ZN_CALL Seek(HostStream*, uint32_t, uint32_t);
  static int32_t ZN_CALL Tell(HostStream*, uint32_t*);

  HostStream stream_;  // first: the module's pointer is this object's address
  const uint8_t* data_;
  uint32_t size_;
  uint32_t position_ = 0;
};

}  // namespace hostlib
