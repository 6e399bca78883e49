// Row delivery and close: one read straight into the row buffer and two output calls per row.
#include <cstring>

#include "../host/zn_stream_access.h"
#include "../interface/proc_record.h"

namespace {

constexpr uint8_t kWhiteByte = 0xFF;  // the page's background

}  // namespace

extern "C" ZN_API ZnStatus ZN_CALL ZnStreamRead(HostStream* stream, ZnProcRecord* record) {
  FilterData& data = record->data;
  // A restored section block larger than this record's buffer would be read past its end.
  if (data.rowBuffer == nullptr || data.section.rowBytes > data.rowBufferBytes)
    return ZN_STATUS_BAD_FORMAT;
  const auto rowCount = static_cast<uint16_t>(data.section.height);
  if (data.save.rowsDelivered >= rowCount) {
    OutputRoutine<ZnOutUnitEndFn>(record, ZN_OUT_UNIT_END)(
        ZN_END_OF_DOCUMENT, 0, record->userPair[0], record->userPair[1]);
    return ZN_STATUS_OK;
  }

  // Held in locals as well, so that no output call forces them to be loaded again.
  uint8_t* const row = data.rowPointer = static_cast<uint8_t*>(GlobalLock(data.rowBuffer));
  const uint16_t rowBytes = data.section.rowBytes;
  uint16_t rowsDelivered = data.save.rowsDelivered;
  for (;;) {
    uint16_t delivered = 0;
    StreamReadBytes(stream, row, rowBytes, &delivered);
    // A cut file shows blank paper, never the previous row.
    if (delivered < rowBytes) std::memset(row + delivered, kWhiteByte, rowBytes - delivered);
    OutputRoutine<ZnOutRowFn>(record, ZN_OUT_ROW)(row, record->userPair[0], record->userPair[1]);
    data.save.rowsDelivered = ++rowsDelivered;
    if (rowsDelivered == rowCount) {
      OutputRoutine<ZnOutUnitEndFn>(record, ZN_OUT_UNIT_END)(
          ZN_END_OF_DOCUMENT, 0, record->userPair[0], record->userPair[1]);
      break;
    }
    const uint32_t answer = OutputRoutine<ZnOutUnitEndFn>(record, ZN_OUT_UNIT_END)(
        ZN_END_OF_ROW, 0, record->userPair[0], record->userPair[1]);
    if (static_cast<uint16_t>(answer) == 1) break;
  }
  GlobalUnlock(data.rowBuffer);
  return ZN_STATUS_OK;
}

extern "C" ZN_API ZnStatus ZN_CALL ZnStreamClose(HostStream*, ZnProcRecord* record) {
  FilterData& data = record->data;
  if (data.rowBuffer != nullptr) {
    GlobalFree(data.rowBuffer);
    data.rowBuffer = nullptr;
    data.rowBufferBytes = 0;
  }
  return ZN_STATUS_OK;
}
