/*
 * Turns a recorded Call into the single line of text that a trace shows. Describe picks the layout
 * by kind, reads the arguments by their position in args, and appends the answer; the helpers
 * format the pieces. Headers and rows are printed from the copied bytes instead.
 */
#include "call.h"

#include <cstdio>
#include <cstring>

namespace hostlib {

namespace {

// A piece beyond 255 characters is cut by snprintf, so long lines are joined from several pieces.
std::string Format(const char* pattern, auto... values) {
  char line[256];
  std::snprintf(line, sizeof line, pattern, values...);
  return line;
}

std::string Answer(int64_t answer) {
  return " -> " + std::to_string(answer);
}

// With a limit of 8, a 10-byte row shows 8 bytes and then " ...".
std::string HexBytes(const std::vector<uint8_t>& bytes, std::size_t limit) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i)
    text += Format(i == 0 ? "%02x" : " %02x", bytes[i]);
  if (bytes.size() > limit) text += " ...";
  return text;
}

// Null for an unknown kind, which makes Describe print the number instead.
const char* UnitEndName(uint32_t kind) {
  switch (kind) {
    case ZN_END_OF_ROW: return "EndOfRow";
    case ZN_END_OF_DOCUMENT: return "EndOfDocument";
    default: return nullptr;
  }
}

}  // namespace

std::string Describe(const Call& call) {
  const uint32_t* a = call.args;
  switch (call.kind) {
    case CallKind::Read:
      return Format("read count=%u", a[0]) + Answer(call.answer) + Format(" got=%u", a[1]);
    case CallKind::Seek:
      return Format("seek origin=%u position=%u", a[0], a[1]) + Answer(call.answer);
    case CallKind::Tell: return "tell" + Answer(call.answer) + Format(" position=%u", a[0]);
    case CallKind::OutUnitEnd: {
      const char* name = UnitEndName(a[0]);
      return (name ? Format("OutUnitEnd(%s, %u)", name, a[1])
                   : Format("OutUnitEnd(%u, %u)", a[0], a[1])) +
             Answer(call.answer);
    }
    case CallKind::OutSectionKind:
      return Format("OutSectionKind(%u, %u, %u)", a[0], a[1], a[2]) + Answer(call.answer);
    case CallKind::OutImageHeader: {
      std::string text = "OutImageHeader(";
      // Whole 32-bit fields only: 52 bytes give 13 values, and an incomplete tail would be left
      // out.
      for (std::size_t offset = 0; offset + 4 <= call.bytes.size(); offset += 4) {
        uint32_t field;
        // Copied because the byte vector promises no uint32_t object at that place.
        std::memcpy(&field, call.bytes.data() + offset, 4);
        text += Format(offset == 0 ? "%u" : ", %u", field);
      }
      return text + ")" + Answer(call.answer);
    }
    case CallKind::OutColorBegin: return "OutColorBegin()" + Answer(call.answer);
    case CallKind::OutColorEntry:
      return Format("OutColorEntry(0x%08x, 0x%08x, 0x%08x)", a[0], a[1], a[2]) +
             Answer(call.answer);
    case CallKind::OutColorEnd: return "OutColorEnd()" + Answer(call.answer);
    case CallKind::OutRow:
      return Format("OutRow(%zu bytes: ", call.bytes.size()) + HexBytes(call.bytes, 8) + ")" +
             Answer(call.answer);
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

}  // namespace hostlib
