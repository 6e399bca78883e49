// Prints a digest of the pixels of a raw PBM (P4) read from standard input, with the bits that
// pad each row to whole bytes left out, so that two writers that agree on every pixel but fill
// the padding differently print the same line. Then "pad-clear" or "pad-set": whether every pad
// bit was 0, as netpbm writes them.
//   pbm_pixels < IMAGE.pbm
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// The next header number, after white space and comments.
bool ReadNumber(uint64_t* value) {
  int c = std::getchar();
  for (;;) {
    while (c != EOF && std::isspace(c)) c = std::getchar();
    if (c != '#') break;
    while (c != EOF && c != '\n') c = std::getchar();
  }
  if (c == EOF || !std::isdigit(c)) return false;
  *value = 0;
  while (c != EOF && std::isdigit(c)) {
    *value = *value * 10 + static_cast<uint64_t>(c - '0');
    c = std::getchar();
  }
  return std::isspace(c) != 0;  // one white-space byte ends the header
}

}  // namespace

int main() {
  uint64_t width = 0;
  uint64_t height = 0;
  if (std::getchar() != 'P' || std::getchar() != '4' || !ReadNumber(&width) ||
      !ReadNumber(&height)) {
    std::fprintf(stderr, "pbm_pixels: not a raw PBM\n");
    return 1;
  }
  std::vector<uint8_t> row((width + 7) / 8);
  const auto keep = static_cast<uint8_t>(width % 8 == 0 ? 0xFFu : 0xFFu << (8 - width % 8));
  uint64_t digest = 0xCBF29CE484222325u;
  bool padSet = false;
  for (uint64_t y = 0; y < height; ++y) {
    if (std::fread(row.data(), 1, row.size(), stdin) != row.size()) {
      std::fprintf(stderr, "pbm_pixels: cut short at row %llu\n",
                   static_cast<unsigned long long>(y));
      return 1;
    }
    if (!row.empty()) {
      padSet = padSet || (row.back() & ~keep) != 0;
      row.back() = static_cast<uint8_t>(row.back() & keep);
    }
    for (uint8_t byte : row) digest = (digest ^ byte) * 0x100000001B3u;
  }
  std::printf("%016llx %llux%llu %s\n", static_cast<unsigned long long>(digest),
              static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
              padSet ? "pad-set" : "pad-clear");
  return 0;
}
