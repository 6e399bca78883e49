// Writes the WBMP files of the tool tests, the header through the project's one encoder:
//   make_test_wbmp [--type T] [--integer-bytes N] [--rows text|hole|none] WIDTH HEIGHT OUT
// --type writes another type byte; --integer-bytes writes width and height in at least N bytes
// (leading groups of 0). The rows: `text` (default) the bytes of the numbers 1, 2, 3, ... each
// followed by a newline, so that every row differs; `hole` all 0 (black) as a hole in a sparse
// file; `none` no rows at all.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wbmp/encode.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: make_test_wbmp [--type T] [--integer-bytes N] [--rows text|hole|none] "
               "WIDTH HEIGHT OUT\n");
  return 2;
}

bool WriteTextRows(std::FILE* out, uint64_t count) {
  uint64_t number = 1;
  std::string text;
  while (count > 0) {
    text = std::to_string(number++) + "\n";
    const std::size_t take = count < text.size() ? static_cast<std::size_t>(count) : text.size();
    if (std::fwrite(text.data(), 1, take, out) != take) return false;
    count -= take;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long type = wbmp::kType0;
  unsigned long integerBytes = 1;
  std::string rows = "text";
  int arg = 1;
  for (; arg + 1 < argc && std::strncmp(argv[arg], "--", 2) == 0; arg += 2) {
    const std::string option = argv[arg];
    if (option == "--type")
      type = std::strtoul(argv[arg + 1], nullptr, 0);
    else if (option == "--integer-bytes")
      integerBytes = std::strtoul(argv[arg + 1], nullptr, 10);
    else if (option == "--rows")
      rows = argv[arg + 1];
    else
      return Usage();
  }
  if (argc - arg != 3 || (rows != "text" && rows != "hole" && rows != "none")) return Usage();
  const auto width = static_cast<uint32_t>(std::strtoul(argv[arg], nullptr, 10));
  const auto height = static_cast<uint32_t>(std::strtoul(argv[arg + 1], nullptr, 10));

  wbmp::EncodedBytes header;
  header.Append(static_cast<uint8_t>(type));
  header.Append(0);
  wbmp::AppendInteger(header, width, integerBytes);
  wbmp::AppendInteger(header, height, integerBytes);

  std::FILE* out = std::fopen(argv[arg + 2], "wb");
  if (out == nullptr) {
    std::perror(argv[arg + 2]);
    return 1;
  }
  bool ok = std::fwrite(header.bytes.data(), 1, header.size, out) == header.size;
  const uint64_t imageBytes = wbmp::ImageBytes(width, height);
  if (rows == "text") ok = ok && WriteTextRows(out, imageBytes);
  ok = std::fflush(out) == 0 && ok;
  if (rows == "hole")
    ok = ok && ftruncate(fileno(out), static_cast<off_t>(header.size + imageBytes)) == 0;
  ok = std::fclose(out) == 0 && ok;
  if (!ok) std::perror(argv[arg + 2]);
  return ok ? 0 : 1;
}
