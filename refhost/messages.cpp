#include "messages.h"

namespace refhost {

namespace {

std::string TooLarge(const char* extent, uint32_t value) {
  return std::string(extent) + " " + std::to_string(value) + "; the largest is " +
         std::to_string(wbmp::kLargestExtent);
}

}  // namespace

std::string RefusalReason(std::span<const uint8_t> bytes) {
  const wbmp::ParsedHeader parsed = wbmp::ParseHeader(bytes);
  const wbmp::Header& header = parsed.header;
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

}  // namespace refhost
