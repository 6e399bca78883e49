// Answers the host's questions about the module itself; reads only constant data.
#include <cstring>

#include "format_id_table.h"
#include "proc_record.h"

// Defined in build_stamp.cpp, which the build compiles afresh every time.
extern const char kBuildDate[12];
extern const char kBuildTime[9];

namespace {

// Copies exactly sizeof(Value) bytes, so `answer` needs no alignment. Callers name the type
// because a bare sizeof would deduce size_t and write more than two bytes.
template <typename Value>
void Store(void* answer, Value value) {
  std::memcpy(answer, &value, sizeof value);
}

}  // namespace

// Returns 1 when answered, or 0 for an unknown query, leaving `answer` untouched. No buffer size
// is passed, so the caller must provide room for the answer.
extern "C" ZN_API int32_t ZN_CALL ZnGetInfo(void* answer, uint32_t query) {
  // Only the low 16 bits select the case: 0x00010002 is handled as 2.
  switch (static_cast<uint16_t>(query)) {
    case ZN_INFO_SAVE_BLOCK_SIZE: Store<uint16_t>(answer, sizeof(SaveBlock)); break;
    case ZN_INFO_FILTER_DATA_SIZE: Store<uint16_t>(answer, kFilterDataSize); break;
    case ZN_INFO_HOST_VALUE_3: Store<uint16_t>(answer, 0); break;
    case ZN_INFO_HOST_VALUE_4: Store<uint16_t>(answer, 400); break;
    case ZN_INFO_HOST_VALUE_5: Store<uint16_t>(answer, 440); break;
    case ZN_INFO_FORMAT_COUNT: Store<uint16_t>(answer, std::size(FormatIdTable)); break;
    // Writes two bytes per table entry, unaligned and without a terminator; ZN_INFO_FORMAT_COUNT
    // gives the number of entries.
    case ZN_INFO_FORMAT_IDS: {
      auto* next = static_cast<unsigned char*>(answer);
      for (const FormatIdEntry& entry : FormatIdTable) {
        Store<uint16_t>(next, entry.id);
        next += sizeof(uint16_t);
      }
      break;
    }
    // Copies all 12 bytes, including the terminating null.
    case ZN_INFO_BUILD_DATE: std::memcpy(answer, kBuildDate, sizeof kBuildDate); break;
    case ZN_INFO_BUILD_TIME: std::memcpy(answer, kBuildTime, sizeof kBuildTime); break;
    case ZN_INFO_HOST_VALUE_10: Store<uint16_t>(answer, 0); break;
    case ZN_INFO_SECTION_BLOCK_SIZE: Store<uint16_t>(answer, sizeof(SectionBlock)); break;
    case ZN_INFO_HOST_VALUE_12: Store<uint32_t>(answer, 0x12345678u); break;
    case ZN_INFO_HOST_VALUE_13: Store<uint32_t>(answer, 0); break;
    default: return 0;
  }
  return 1;
}
