// Writing WBMP type 0 headers, for the tools and tests that make files: the one encoder of the
// multi-byte integer, the mirror of header.h's reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "header.h"

namespace wbmp {

// A 32-bit value needs at most five groups of seven bits.
inline constexpr std::size_t kMaxEncodedIntegerBytes = 5;

struct EncodedBytes {
  std::array<uint8_t, 2 + 2 * kMaxEncodedIntegerBytes> bytes{};
  std::size_t size = 0;
  constexpr std::span<const uint8_t> View() const { return {bytes.data(), size}; }
  constexpr void Append(uint8_t byte) { bytes[size++] = byte; }
};

// Appends `value` as a multi-byte integer, in its shortest form unless `minimumBytes` asks for
// more (leading groups of 0 with bit 7 set, which readers accept as the same value).
constexpr void AppendInteger(EncodedBytes& out, uint32_t value, std::size_t minimumBytes = 1) {
  std::size_t groups = 1;
  while (groups < kMaxEncodedIntegerBytes && (value >> (7 * groups)) != 0) ++groups;
  if (minimumBytes > groups)
    groups = minimumBytes < kMaxEncodedIntegerBytes ? minimumBytes : kMaxEncodedIntegerBytes;
  for (std::size_t group = groups; group-- > 0;) {
    const auto bits =
        static_cast<uint8_t>(group * 7 < 32 ? (value >> (group * 7)) & kValueBits : 0);
    out.Append(group == 0 ? bits : static_cast<uint8_t>(bits | kContinuationBit));
  }
}

constexpr EncodedBytes EncodeInteger(uint32_t value, std::size_t minimumBytes = 1) {
  EncodedBytes out;
  AppendInteger(out, value, minimumBytes);
  return out;
}

// A type 0 header for a width × height image; the rows, RowBytes(width) bytes each, follow it.
constexpr EncodedBytes EncodeHeader(uint32_t width, uint32_t height, uint8_t type = kType0,
                                    uint8_t fixed = 0) {
  EncodedBytes out;
  out.Append(type);
  out.Append(fixed);
  AppendInteger(out, width);
  AppendInteger(out, height);
  return out;
}

}  // namespace wbmp
