#include "messages.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace refhost {

namespace {

// Another format's signature within the first bytes a host keeps of a refused file. Each holds
// for the file's first bytes, `mask` 0 where any byte will do.
struct Signature {
  const char* what;
  std::string_view bytes;
  std::string_view mask;
};
using namespace std::string_view_literals;
constexpr Signature kSignatures[] = {
    {"a PNG image", "\x89PNG\r\n\x1a\n"sv, "\xff\xff\xff\xff\xff\xff\xff\xff"sv},
    {"a JPEG image", "\xff\xd8\xff"sv, "\xff\xff\xff"sv},
    {"a GIF image", "GIF8"sv, "\xff\xff\xff\xff"sv},
    // The four reserved bytes are zero: "BM" alone begins many texts.
    {"a BMP image", "BM\0\0\0\0\0\0\0\0"sv, "\xff\xff\0\0\0\0\xff\xff\xff\xff"sv},
    {"a TIFF image", "II*\0"sv, "\xff\xff\xff\xff"sv},
    {"a TIFF image", "MM\0*"sv, "\xff\xff\xff\xff"sv},
    // "RIFF", the size, "WEBP": the first ten bytes tell it from the other RIFF files.
    {"a WebP image", "RIFF\0\0\0\0WE"sv, "\xff\xff\xff\xff\0\0\0\0\xff\xff"sv},
};

bool Matches(const Signature& signature, std::span<const uint8_t> bytes) {
  if (bytes.size() < signature.bytes.size()) return false;
  for (std::size_t i = 0; i < signature.bytes.size(); ++i)
    if ((bytes[i] & static_cast<uint8_t>(signature.mask[i])) !=
        static_cast<uint8_t>(signature.bytes[i]))
      return false;
  return true;
}

// "a PNG image", ..., or null.
const char* OtherFormat(std::span<const uint8_t> bytes) {
  for (const Signature& signature : kSignatures)
    if (Matches(signature, bytes)) return signature.what;
  // ICO and CUR: 0, then 1 or 2, then a count of images that is not 0 (a WBMP of height 0
  // begins the same way).
  if (bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2) &&
      bytes[3] == 0 && (bytes[4] | bytes[5]) != 0)
    return bytes[2] == 1 ? "an ICO image" : "a CUR image";
  // The netpbm formats: P1 to P7, then white space.
  static const char* const kNetpbm[] = {"a PBM image", "a PGM image", "a PPM image", "a PBM image",
                                        "a PGM image", "a PPM image", "a PAM image"};
  if (bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' &&
      std::isspace(bytes[2]) != 0)
    return kNetpbm[bytes[1] - '1'];
  return nullptr;
}

std::string TooLarge(const char* extent, uint32_t value) {
  return std::string(extent) + " " + std::to_string(value) + "; the largest is " +
         std::to_string(wbmp::kLargestExtent);
}

}  // namespace

std::string RefusalReason(std::span<const uint8_t> bytes) {
  const wbmp::ParsedHeader parsed = wbmp::ParseHeader(bytes);
  const wbmp::Header& header = parsed.header;
  if (parsed.refusal == wbmp::Refusal::None) return "";
  if (bytes.empty()) return "empty file";
  if (const char* other = OtherFormat(bytes)) return std::string("it is ") + other;
  switch (parsed.refusal) {
    case wbmp::Refusal::None: return "";
    case wbmp::Refusal::NotType0:
      return "type " + std::to_string(header.type) + "; only type 0 is read";
    case wbmp::Refusal::Cut: return "the file ends inside its header";
    case wbmp::Refusal::IntegerTooLong: return "an integer longer than four bytes";
    case wbmp::Refusal::ZeroWidth: return "width 0";
    case wbmp::Refusal::ZeroHeight: return "height 0";
    case wbmp::Refusal::WidthTooLarge: return TooLarge("width", header.width);
    case wbmp::Refusal::HeightTooLarge: return TooLarge("height", header.height);
  }
  return "";
}

std::string RefusedMessage(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::string("empty file, ") + kRefusedText;
  const std::string reason = RefusalReason(bytes);
  return reason.empty() ? kRefusedText : std::string(kRefusedText) + " (" + reason + ")";
}

std::string TruncatedMessage(uint32_t row, uint32_t height) {
  return "truncated: the file ends in row " + std::to_string(row) + " of " + std::to_string(height);
}

std::string BrokenContractMessage(const std::string& problem) {
  return std::string(kBrokenContractText) + ": " + problem;
}

std::string UnusableMessage(const std::string& problem) {
  return "the module is unusable: " + problem;
}

std::string ModuleNotLoadedMessage(const std::string& path, const std::string& why) {
  return "cannot load the module " + path + ": " + why;
}

std::string ReadFailedMessage(int error) {
  return std::string("cannot read: ") + std::strerror(error);
}

std::string NoPixelMemoryMessage(uint32_t width, uint32_t height) {
  return "not enough memory for the pixels of a " + std::to_string(width) + " x " +
         std::to_string(height) + " image";
}

std::string ClosedEarlyMessage(uint32_t row, uint32_t height) {
  return "the load was closed before row " + std::to_string(row) + " of " + std::to_string(height);
}

}  // namespace refhost
