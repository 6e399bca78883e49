// Save points: the host copies the two blocks out, records the stream position, and later copies
// them back in and seeks there. The blocks cross as byte images; nothing here examines them.
#include <cstring>

#include "proc_record.h"
#include "stream_access.h"

extern "C" {

ZN_API void ZN_CALL ZnGetData(void* destination, ZnProcRecord* record) {
  std::memcpy(destination, &record->data.save, sizeof(SaveBlock));
}

ZN_API void ZN_CALL ZnSetData(const void* source, ZnProcRecord* record) {
  std::memcpy(&record->data.save, source, sizeof(SaveBlock));
}

ZN_API void ZN_CALL ZnGetSectionData(void* destination, ZnProcRecord* record) {
  std::memcpy(destination, &record->data.section, sizeof(SectionBlock));
}

ZN_API void ZN_CALL ZnSetSectionData(const void* source, ZnProcRecord* record) {
  std::memcpy(&record->data.section, source, sizeof(SectionBlock));
}

ZN_API ZnStatus ZN_CALL ZnStreamTell(HostStream* stream, ZnProcRecord* record) {
  record->data.save.position = StreamTellPos(stream);
  return ZN_STATUS_OK;
}

ZN_API ZnStatus ZN_CALL ZnStreamSeek(HostStream* stream, ZnProcRecord* record) {
  return StreamSeekTo(stream, record->data.save.position);
}

}  // extern "C"
