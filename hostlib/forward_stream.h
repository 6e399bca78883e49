// A HostStream over a source that can only be read forward: a pipe, a socket, a Python file
// object, bytes a caller pushes as they arrive. The module seeks only inside the header (to 0 and
// to the width at open and at set-up) and then reads on, so the stream keeps the first bytes it
// has delivered, up to the longest header, and answers those seeks from them. A seek that the
// kept bytes cannot answer (a save point restored after the header) fails as a host seek
// failure. Reads are filled from the source until the count is reached or the source ends, so a
// short read means the end of the input.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "trace_writer.h"
#include "wbmp/header.h"
#include "znwbmp/zn_filter.h"

namespace hostlib {

class ForwardStream {
 public:
  // Pulls up to `count` bytes to `destination`: answers how many arrived, 0 at the end of the
  // input, or a negative number when the source failed.
  using Source = std::function<int64_t(void* destination, uint32_t count)>;

  explicit ForwardStream(Source source);
  ForwardStream(const ForwardStream&) = delete;
  ForwardStream& operator=(const ForwardStream&) = delete;

  HostStream* Stream() { return &stream_; }
  void TraceTo(TraceWriter* trace) { trace_ = trace; }

  uint64_t Position() const { return position_; }
  // Bytes taken from the source so far.
  uint64_t Pulled() const { return pulled_; }
  // The first bytes of the input, as kept for seeks back into the header.
  std::span<const uint8_t> Kept() const { return {kept_.data(), keptSize_}; }
  // Reads that delivered fewer bytes than asked, and whether the source failed.
  uint32_t ShortReads() const { return shortReads_; }
  void ClearShortReads() { shortReads_ = 0; }
  bool SourceFailed() const { return sourceFailed_; }
  // True once the source has said it has no more bytes.
  bool AtEnd() const { return ended_; }

  // Reads for the host's own use (say, to look past the image's last row), not traced or counted.
  uint32_t Take(void* destination, uint32_t count);

  // The first bytes of the input, as many as the longest header or as the input holds: pulls
  // from the source what the kept bytes still lack, without moving the read position, so that a
  // host can tell why the module refused a header it stopped reading early.
  std::span<const uint8_t> PeekHeader();

 private:
  static int32_t ZN_CALL ReadThunk(HostStream*, void*, uint32_t, uint32_t*);
  static int32_t ZN_CALL SeekThunk(HostStream*, uint32_t, uint32_t);
  static int32_t ZN_CALL TellThunk(HostStream*, uint32_t*);
  static ForwardStream& Self(HostStream* stream);
  void Trace(Call call);

  HostStream stream_;  // first: the module's pointer is this object's address
  Source source_;
  std::array<uint8_t, wbmp::kMaxHeaderBytes> kept_{};
  uint32_t keptSize_ = 0;
  uint64_t position_ = 0;
  uint64_t pulled_ = 0;
  uint32_t shortReads_ = 0;
  bool sourceFailed_ = false;
  bool ended_ = false;
  TraceWriter* trace_ = nullptr;
};

}  // namespace hostlib
