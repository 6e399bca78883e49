// The WBMP type 0 format as bytes: the header grammar and the row geometry, with no I/O, no host
// types and no state beyond what the caller holds. The grammar is include/znwbmp/zn_reasons.h's, in
// C for host authors; these are its C++ names. The module reads its header through them, and so
// does every host-side program that looks at a header.
//
// The header: a type byte (0), a fixed-header byte never examined, then width and height as
// multi-byte integers: seven value bits per byte, most significant group first, bit 7 set on
// every byte but the last. This reader takes integers of one to four bytes. The rows follow at
// once, RowBytes(width) bytes each, one bit per pixel, most significant bit leftmost, 0 black and
// 1 white.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "znwbmp/zn_reasons.h"

namespace wbmp {

inline constexpr uint8_t kType0 = ZN_WBMP_TYPE_0;
inline constexpr uint32_t kWidthPosition = ZN_WBMP_WIDTH_POSITION;
inline constexpr int kMaxIntegerBytes = ZN_WBMP_MAX_INTEGER_BYTES;
inline constexpr uint8_t kContinuationBit = ZN_WBMP_CONTINUATION_BIT;
inline constexpr uint8_t kValueBits = ZN_WBMP_VALUE_BITS;
inline constexpr uint32_t kLargestExtent = ZN_WBMP_LARGEST_EXTENT;
inline constexpr std::size_t kMaxHeaderBytes = ZN_WBMP_MAX_HEADER_BYTES;

// ---- One multi-byte integer, a byte at a time ----------------------------------------------

enum class IntegerStep {
  Continue = ZN_INTEGER_CONTINUE,  // bit 7 set: another byte follows
  Done = ZN_INTEGER_DONE,          // the last byte: Value() is the integer
  TooLong = ZN_INTEGER_TOO_LONG,   // a fourth byte with bit 7 set: longer than this reader takes
};

class IntegerReader {
 public:
  IntegerStep Step(uint8_t byte) {
    return static_cast<IntegerStep>(ZnIntegerReaderStep(&reader_, byte));
  }
  uint32_t Value() const { return reader_.value; }
  int Bytes() const { return reader_.bytes; }

 private:
  ZnIntegerReader reader_ = {0, 0};
};

// One integer from `nextByte`, a callable that puts the next byte in its argument and answers
// false when none came. Asks for no byte after the integer's last. Done puts the integer in
// `*value`; Continue says the bytes ended inside it.
template <typename NextByte>
IntegerStep ReadInteger(NextByte&& nextByte, uint32_t* value) {
  IntegerReader reader;
  IntegerStep step = IntegerStep::Continue;
  uint8_t next = 0;
  while (step == IntegerStep::Continue && nextByte(&next)) step = reader.Step(next);
  if (step == IntegerStep::Done) *value = reader.Value();
  return step;
}

// ---- The whole header, a byte at a time ------------------------------------------------------

enum class HeaderStep {
  Continue = ZN_HEADER_CONTINUE,  // the header goes on
  Complete = ZN_HEADER_COMPLETE,  // this byte ended the header
  Refused = ZN_HEADER_REFUSED,    // the header can never be accepted: Reason() says why
};

// Why a header is refused, in the order the bytes show it.
enum class Refusal {
  None = ZN_REFUSAL_NONE,
  NotType0 = ZN_REFUSAL_NOT_TYPE_0,  // the first byte is not 0
  Cut = ZN_REFUSAL_CUT,              // the bytes end inside the header (ParseHeader only)
  IntegerTooLong = ZN_REFUSAL_INTEGER_TOO_LONG,  // width or height longer than four bytes
  ZeroWidth = ZN_REFUSAL_ZERO_WIDTH,
  ZeroHeight = ZN_REFUSAL_ZERO_HEIGHT,
  WidthTooLarge = ZN_REFUSAL_WIDTH_TOO_LARGE,  // beyond kLargestExtent
  HeightTooLarge = ZN_REFUSAL_HEIGHT_TOO_LARGE,
};

using Header = ZnWbmpHeader;  // type, fixed, width, height; size: where the first row starts

constexpr bool ExtentAccepted(uint32_t extent) {
  return extent >= 1 && extent <= kLargestExtent;
}

// Checks the header's shape and its extents as bytes arrive. The type byte and the length of
// the integers are refused on the byte that shows them; a width or height out of range on the
// byte that ends it.
class HeaderReader {
 public:
  HeaderStep Step(uint8_t byte) {
    return static_cast<HeaderStep>(ZnHeaderReaderStep(&reader_, byte));
  }
  bool IsComplete() const { return reader_.field == 4 && reader_.refusal == ZN_REFUSAL_NONE; }
  Refusal Reason() const { return static_cast<Refusal>(reader_.refusal); }
  const Header& Value() const { return reader_.header; }

 private:
  ZnHeaderReader reader_ = ZN_HEADER_READER_INIT;
};

struct ParsedHeader {
  Header header;                    // what was read; header.size counts the bytes looked at
  Refusal refusal = Refusal::None;  // None: a complete header this reader accepts
  constexpr bool Accepted() const { return refusal == Refusal::None; }
};

// The header at the start of `bytes`. Bytes that end before the header does give Refusal::Cut.
inline ParsedHeader ParseHeader(std::span<const uint8_t> bytes) {
  ParsedHeader parsed{};
  parsed.refusal = static_cast<Refusal>(ZnParseHeader(bytes.data(), bytes.size(), &parsed.header));
  return parsed;
}

// ---- Row geometry ------------------------------------------------------------------------------

// Bytes of one row in the file: a bit a pixel, the last byte padded.
inline uint32_t RowBytes(uint32_t width) {
  return ZnRowBytes(width);
}

// A row buffer's length: the row rounded up to a multiple of four bytes.
constexpr uint32_t RowStride(uint32_t rowBytes) {
  return (rowBytes + 3u) & ~3u;
}

inline uint64_t ImageBytes(uint32_t width, uint32_t height) {
  return static_cast<uint64_t>(RowBytes(width)) * height;
}

}  // namespace wbmp
