// Rows of one bit a pixel (1 white, 0 black, leftmost pixel in the high bit) as rows of one
// byte a channel, 0x00 black and 0xFF white: gray (one channel) for the glycin loader, RGB
// (three) for the gdk-pixbuf loader. A byte at a time through a table of its eight pixels.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace hostlib {

template <uint32_t Channels>
struct RowExpansion {
  using Byte = std::array<uint8_t, 8 * Channels>;
  static constexpr std::array<Byte, 256> kTable = [] {
    std::array<Byte, 256> table{};
    for (uint32_t byte = 0; byte < 256; ++byte)
      for (uint32_t bit = 0; bit < 8; ++bit)
        for (uint32_t channel = 0; channel < Channels; ++channel)
          table[byte][bit * Channels + channel] = (byte & (0x80u >> bit)) != 0 ? 0xFF : 0x00;
    return table;
  }();

  // `width` pixels of `row` to `out`, which holds width * Channels bytes.
  static void Row(const uint8_t* row, uint32_t width, uint8_t* out) {
    const uint32_t whole = width / 8;
    for (uint32_t i = 0; i < whole; ++i, out += sizeof(Byte))
      std::memcpy(out, kTable[row[i]].data(), sizeof(Byte));
    if (width % 8 != 0) std::memcpy(out, kTable[row[whole]].data(), (width % 8) * Channels);
  }
};

// One byte a pixel.
inline void ExpandToGray(const uint8_t* row, uint32_t width, uint8_t* out) {
  RowExpansion<1>::Row(row, width, out);
}

// Three bytes a pixel, red, green and blue alike.
inline void ExpandToRgb(const uint8_t* row, uint32_t width, uint8_t* out) {
  RowExpansion<3>::Row(row, width, out);
}

}  // namespace hostlib
