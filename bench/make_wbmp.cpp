// Writes the large WBMP inputs of the comparison, one row at a time so that memory stays small
// whatever the size:
//   make_wbmp random WIDTH HEIGHT SEED OUT    random pixels
//   make_wbmp drawing WIDTH HEIGHT OUT        line art on white: rings, a grid, filled blocks
//   make_wbmp scale IN WIDTH OUT              IN enlarged, nearest neighbour, by the smallest
//                                             whole factor that makes it WIDTH wide or wider;
//                                             prints the factor and the new size. IN must be
//                                             a file the module accepts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "wbmp/encode.h"
#include "wbmp/header.h"

namespace {

void WriteHeader(std::FILE* file, uint32_t width, uint32_t height) {
  const wbmp::EncodedBytes header = wbmp::EncodeHeader(width, height);
  std::fwrite(header.bytes.data(), 1, header.size, file);
}

// The header at the start of `file`, as the module would take it; false for one it refuses.
bool ReadHeader(std::FILE* file, wbmp::Header* header) {
  wbmp::HeaderReader reader;
  for (int byte = std::fgetc(file); byte != EOF; byte = std::fgetc(file)) {
    const wbmp::HeaderStep step = reader.Step(static_cast<uint8_t>(byte));
    if (step == wbmp::HeaderStep::Refused) return false;
    if (step == wbmp::HeaderStep::Complete) {
      *header = reader.Value();
      return true;
    }
  }
  return false;
}

void SetPixel(std::vector<uint8_t>& row, uint32_t x, bool white) {
  const auto mask = static_cast<uint8_t>(0x80u >> (x % 8));
  if (white)
    row[x / 8] = static_cast<uint8_t>(row[x / 8] | mask);
  else
    row[x / 8] = static_cast<uint8_t>(row[x / 8] & ~mask);
}

bool Random(uint32_t width, uint32_t height, uint32_t seed, std::FILE* out) {
  WriteHeader(out, width, height);
  std::vector<uint8_t> row(wbmp::RowBytes(width));
  std::mt19937_64 random(seed);
  for (uint32_t y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < row.size(); i += 8) {
      uint64_t bits = random();
      for (std::size_t j = i; j < row.size() && j < i + 8; ++j, bits >>= 8)
        row[j] = static_cast<uint8_t>(bits);
    }
    std::fwrite(row.data(), 1, row.size(), out);
  }
  return true;
}

// Black strokes on white paper: a frame, a grid, concentric rings and filled blocks, with long
// runs of one colour as a scanned drawing has.
bool Drawing(uint32_t width, uint32_t height, std::FILE* out) {
  WriteHeader(out, width, height);
  std::vector<uint8_t> row(wbmp::RowBytes(width));
  const int64_t stroke = std::max<int64_t>(2, std::min(width, height) / 400);
  const int64_t cell = std::max<int64_t>(16, std::min(width, height) / 12);
  const int64_t cx = width / 2;
  const int64_t cy = height / 2;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const int64_t dx = x - cx;
      const int64_t dy = static_cast<int64_t>(y) - cy;
      const bool frame =
          x < stroke * 4 || y < stroke * 4 || x + stroke * 4 >= width || y + stroke * 4 >= height;
      const bool grid = (x % cell) < stroke || (y % cell) < stroke;
      const int64_t radius =
          static_cast<int64_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
      const bool ring = radius % (cell / 2) < stroke;
      const bool block = ((x / cell) + 3 * (y / cell)) % 7 == 0 && (x % cell) > cell / 4 &&
                         (y % cell) > cell / 4 && (x % cell) < cell * 3 / 4 &&
                         (y % cell) < cell * 3 / 4;
      SetPixel(row, x, !(frame || grid || ring || block));
    }
    std::fwrite(row.data(), 1, row.size(), out);
  }
  return true;
}

bool Scale(const char* inputPath, uint32_t targetWidth, std::FILE* out) {
  std::FILE* in = std::fopen(inputPath, "rb");
  if (in == nullptr) return false;
  wbmp::Header parsed;
  const bool header = ReadHeader(in, &parsed);
  const uint32_t width = header ? parsed.width : 0;
  const uint32_t height = header ? parsed.height : 0;
  const uint32_t factor = width == 0 ? 1 : std::max(1u, (targetWidth + width - 1) / width);
  std::vector<uint8_t> source(wbmp::RowBytes(width));
  const uint64_t scaledWidth = uint64_t{width} * factor;
  const uint64_t scaledHeight = uint64_t{height} * factor;
  if (!header || scaledWidth > 0x0FFFFFFF || scaledHeight > 0x0FFFFFFF) {
    std::fclose(in);
    return false;
  }
  WriteHeader(out, static_cast<uint32_t>(scaledWidth), static_cast<uint32_t>(scaledHeight));
  std::printf("%u %llux%llu\n", factor, static_cast<unsigned long long>(scaledWidth),
              static_cast<unsigned long long>(scaledHeight));
  std::vector<uint8_t> row(wbmp::RowBytes(static_cast<uint32_t>(scaledWidth)));
  for (uint32_t y = 0; y < height; ++y) {
    if (std::fread(source.data(), 1, source.size(), in) != source.size()) break;
    for (uint64_t x = 0; x < scaledWidth; ++x) {
      const uint64_t from = x / factor;
      SetPixel(row, static_cast<uint32_t>(x), (source[from / 8] >> (7 - from % 8)) & 1u);
    }
    for (uint32_t copy = 0; copy < factor; ++copy) std::fwrite(row.data(), 1, row.size(), out);
  }
  std::fclose(in);
  return true;
}

uint32_t Number(const char* text) {
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int expected = mode == "random" ? 6 : mode == "drawing" ? 5 : mode == "scale" ? 5 : 0;
  if (expected == 0 || argc != expected) {
    std::fprintf(stderr,
                 "usage: make_wbmp random W H SEED OUT | drawing W H OUT | scale IN WIDTH OUT\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[argc - 1], "wb");
  if (out == nullptr) {
    std::perror(argv[argc - 1]);
    return 1;
  }
  bool ok = false;
  if (mode == "random")
    ok = Random(Number(argv[2]), Number(argv[3]), Number(argv[4]), out);
  else if (mode == "drawing")
    ok = Drawing(Number(argv[2]), Number(argv[3]), out);
  else
    ok = Scale(argv[2], Number(argv[3]), out);
  ok = std::fclose(out) == 0 && ok;
  if (!ok) std::fprintf(stderr, "make_wbmp: could not write %s\n", argv[argc - 1]);
  return ok ? 0 : 1;
}
