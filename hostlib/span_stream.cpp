/*
 * Serves a span of bytes through callbacks that share one position. Each gets only the HostStream
 * pointer and casts it back to the SpanStream, which works because stream_ lies at offset 0.
 */
#include "span_stream.h"

#include <cstddef>
#include <cstring>

namespace hostlib {

SpanStream::SpanStream(std::span<const uint8_t> bytes)
    : stream_{nullptr, &Read, nullptr, &Seek, &Tell},
      data_(bytes.data()),
      size_(static_cast<uint32_t>(bytes.size())) {
  static_assert(offsetof(SpanStream, stream_) == 0);
}

int32_t ZN_CALL SpanStream::Read(HostStream* stream, void* destination, uint32_t count,
                                 uint32_t* countRead) {
  auto& self = *reinterpret_cast<SpanStream*>(stream);
  const uint32_t position = self.position_;
  // At or past the end this is 0, where the unsigned subtraction could wrap. With 10 bytes,
  // position 8 and count 5, 2 are delivered.
  const uint32_t available = position < self.size_ ? self.size_ - position : 0;
  const uint32_t delivered = count < available ? count : available;
  // The bookkeeping goes first, so that nothing has to live across the copy.
  self.position_ = position + delivered;
  *countRead = delivered;
  std::memcpy(destination, self.data_ + position, delivered);
  return 0;
}

int32_t ZN_CALL SpanStream::Seek(HostStream* stream, uint32_t origin, uint32_t position) {
  // Any origin but the start fails and leaves the position as it was.
  if (origin != 0) return -1;
  reinterpret_cast<SpanStream*>(stream)->position_ = position;
  return 0;
}

int32_t ZN_CALL SpanStream::Tell(HostStream* stream, uint32_t* position) {
  *position = reinterpret_cast<SpanStream*>(stream)->position_;
  return 0;
}

}  // namespace hostlib
