// The WBMP type 0 format as bytes: the header grammar and the row geometry, as small constexpr
// functions with no I/O, no host types and no state beyond what the caller holds. The module
// reads its header through these, and so does every host-side program that looks at a header.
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

namespace wbmp {

inline constexpr uint8_t kType0 = 0;
inline constexpr uint32_t kWidthPosition = 2;  // the width always begins at byte 2
inline constexpr int kMaxIntegerBytes = 4;
inline constexpr uint8_t kContinuationBit = 0x80;
inline constexpr uint8_t kValueBits = 0x7F;
inline constexpr uint32_t kLargestExtent = 65535;  // rows are counted and sized in 16 bits
// The longest header this reader accepts: two fixed bytes and two four-byte integers.
inline constexpr std::size_t kMaxHeaderBytes = 2 + 2 * kMaxIntegerBytes;

// ---- One multi-byte integer, a byte at a time ----------------------------------------------

enum class IntegerStep {
  Continue,  // bit 7 set: another byte follows
  Done,      // the last byte: Value() is the integer
  TooLong,   // a fourth byte with bit 7 set: longer than this reader takes
};

class IntegerReader {
 public:
  constexpr IntegerStep Step(uint8_t byte) {
    value_ = (value_ << 7) | (byte & kValueBits);
    ++bytes_;
    if ((byte & kContinuationBit) == 0) return IntegerStep::Done;
    return bytes_ == kMaxIntegerBytes ? IntegerStep::TooLong : IntegerStep::Continue;
  }
  constexpr uint32_t Value() const { return value_; }
  constexpr int Bytes() const { return bytes_; }

 private:
  uint32_t value_ = 0;
  int bytes_ = 0;
};

// ---- The whole header, a byte at a time ------------------------------------------------------

enum class HeaderStep {
  Continue,  // the header goes on
  Complete,  // this byte ended the header
  Refused,   // the header can never be accepted: Reason() says why
};

// Why a header is refused, in the order the bytes show it.
enum class Refusal {
  None,
  NotType0,        // the first byte is not 0
  Cut,             // the bytes end inside the header (ParseHeader only)
  IntegerTooLong,  // width or height longer than four bytes
  ZeroWidth,
  ZeroHeight,
  WidthTooLarge,  // beyond kLargestExtent
  HeightTooLarge,
};

struct Header {
  uint8_t type = 0;
  uint8_t fixed = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::size_t size = 0;  // header bytes: the first row starts here
};

constexpr bool ExtentAccepted(uint32_t extent) {
  return extent >= 1 && extent <= kLargestExtent;
}

// Checks the header's shape and its extents as bytes arrive. The type byte and the length of
// the integers are refused on the byte that shows them; a width or height out of range on the
// byte that ends it.
class HeaderReader {
 public:
  constexpr HeaderStep Step(uint8_t byte) {
    switch (field_) {
      case Field::Type:
        header_.type = byte;
        if (byte != kType0) return Refuse(Refusal::NotType0);
        return Advance(Field::Fixed);
      case Field::Fixed: header_.fixed = byte; return Advance(Field::Width);
      case Field::Width:
      case Field::Height: return StepInteger(byte);
      case Field::Done: break;
    }
    return refusal_ == Refusal::None ? HeaderStep::Complete : HeaderStep::Refused;
  }
  constexpr bool IsComplete() const { return field_ == Field::Done && refusal_ == Refusal::None; }
  constexpr Refusal Reason() const { return refusal_; }
  constexpr const Header& Value() const { return header_; }

 private:
  enum class Field { Type, Fixed, Width, Height, Done };

  constexpr HeaderStep Advance(Field next) {
    ++header_.size;
    field_ = next;
    return HeaderStep::Continue;
  }
  constexpr HeaderStep Refuse(Refusal why) {
    ++header_.size;
    refusal_ = why;
    field_ = Field::Done;
    return HeaderStep::Refused;
  }
  constexpr HeaderStep StepInteger(uint8_t byte) {
    switch (integer_.Step(byte)) {
      case IntegerStep::Continue: return Advance(field_);
      case IntegerStep::TooLong: return Refuse(Refusal::IntegerTooLong);
      case IntegerStep::Done: break;
    }
    const uint32_t value = integer_.Value();
    integer_ = IntegerReader{};
    if (field_ == Field::Width) {
      header_.width = value;
      if (value == 0) return Refuse(Refusal::ZeroWidth);
      if (value > kLargestExtent) return Refuse(Refusal::WidthTooLarge);
      return Advance(Field::Height);
    }
    header_.height = value;
    if (value == 0) return Refuse(Refusal::ZeroHeight);
    if (value > kLargestExtent) return Refuse(Refusal::HeightTooLarge);
    Advance(Field::Done);
    return HeaderStep::Complete;
  }

  Field field_ = Field::Type;
  IntegerReader integer_;
  Header header_;
  Refusal refusal_ = Refusal::None;
};

struct ParsedHeader {
  Header header;                    // what was read; header.size counts the bytes looked at
  Refusal refusal = Refusal::None;  // None: a complete header this reader accepts
  constexpr bool Accepted() const { return refusal == Refusal::None; }
};

// The header at the start of `bytes`. Bytes that end before the header does give Refusal::Cut.
constexpr ParsedHeader ParseHeader(std::span<const uint8_t> bytes) {
  HeaderReader reader;
  for (uint8_t byte : bytes) {
    const HeaderStep step = reader.Step(byte);
    if (step == HeaderStep::Complete) return {reader.Value(), Refusal::None};
    if (step == HeaderStep::Refused) return {reader.Value(), reader.Reason()};
  }
  return {reader.Value(), Refusal::Cut};
}

// ---- Row geometry ------------------------------------------------------------------------------

// Bytes of one row in the file: a bit a pixel, the last byte padded.
constexpr uint32_t RowBytes(uint32_t width) {
  return width / 8 + (width % 8 != 0 ? 1 : 0);
}

// A row buffer's length: the row rounded up to a multiple of four bytes.
constexpr uint32_t RowStride(uint32_t rowBytes) {
  return (rowBytes + 3u) & ~3u;
}

constexpr uint64_t ImageBytes(uint32_t width, uint32_t height) {
  return static_cast<uint64_t>(RowBytes(width)) * height;
}

}  // namespace wbmp
