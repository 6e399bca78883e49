// Save points: the host copies the two blocks out, records the stream position, and later copies
// them back in and seeks there. The blocks cross as byte images; nothing here examines them.
#include <cstring>

#include "host_checks.h"
#include "proc_record.h"
#include "stream_access.h"

extern "C" {

ZN_API void ZN_CALL ZnGetData(void* destination, ZnProcRecord* record) {
  const HostCheck check(ZN_ORDER_GET_DATA, record);
  if (!check.Allowed()) return;
  std::memcpy(destination, &record->data.save, sizeof(SaveBlock));
}

ZN_API void ZN_CALL ZnSetData(const void* source, ZnProcRecord* record) {
  const HostCheck check(ZN_ORDER_SET_DATA, record);
  if (!check.Allowed()) return;
  std::memcpy(&record->data.save, source, sizeof(SaveBlock));
}

ZN_API void ZN_CALL ZnGetSectionData(void* destination, ZnProcRecord* record) {
  const HostCheck check(ZN_ORDER_GET_SECTION_DATA, record);
  if (!check.Allowed()) return;
  std::memcpy(destination, &record->data.section, sizeof(SectionBlock));
}

ZN_API void ZN_CALL ZnSetSectionData(const void* source, ZnProcRecord* record) {
  const HostCheck check(ZN_ORDER_SET_SECTION_DATA, record);
  if (!check.Allowed()) return;
  std::memcpy(&record->data.section, source, sizeof(SectionBlock));
}

ZN_API ZnStatus ZN_CALL ZnStreamTell(HostStream* stream, ZnProcRecord* record) {
  const HostCheck check(ZN_ORDER_STREAM_TELL, record);
  if (!check.Allowed()) return ZN_STATUS_BAD_FORMAT;
  record->data.save.position = StreamTellPos(stream);
  return ZN_STATUS_OK;
}

ZN_API ZnStatus ZN_CALL ZnStreamSeek(HostStream* stream, ZnProcRecord* record) {
  const HostCheck check(ZN_ORDER_STREAM_SEEK, record);
  if (!check.Allowed()) return ZN_STATUS_BAD_FORMAT;
  return StreamSeekTo(stream, record->data.save.position);
}

}  // extern "C"
