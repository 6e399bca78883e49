// The floor for znhost's conversion to PBM: the least a program can do to turn a WBMP file into
// PBM. Reads 64 KiB blocks, inverts every byte and writes 64 KiB blocks, with the header read by
// wbmp/header.h; no module, no rows, no pad bits cleared. Built with -O3.
//   pbm_floor IN.wbmp > OUT.pbm
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "wbmp/header.h"

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

bool WriteAll(const uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(STDOUT_FILENO, bytes, count);
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

void Invert(uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pbm_floor IN.wbmp > OUT.pbm\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  static uint8_t block[kBlockBytes];
  ssize_t got = read(fd, block, kBlockBytes);
  const wbmp::ParsedHeader parsed =
      wbmp::ParseHeader({block, got > 0 ? static_cast<std::size_t>(got) : 0});
  if (!parsed.Accepted()) {
    std::fprintf(stderr, "pbm_floor: %s: not a WBMP header\n", argv[1]);
    return 1;
  }
  char header[32];
  const int headerBytes = std::snprintf(header, sizeof header, "P4\n%u %u\n", parsed.header.width,
                                        parsed.header.height);
  if (!WriteAll(reinterpret_cast<const uint8_t*>(header), static_cast<std::size_t>(headerBytes)))
    return 1;
  std::size_t start = parsed.header.size;
  while (got > 0) {
    Invert(block + start, static_cast<std::size_t>(got) - start);
    if (!WriteAll(block + start, static_cast<std::size_t>(got) - start)) return 1;
    start = 0;
    got = read(fd, block, kBlockBytes);
  }
  return got == 0 ? 0 : 1;
}
