// Row delivery and close: one read straight into the row buffer and two output calls per row.
#include <cstring>

#include "host_checks.h"
#include "proc_record.h"
#include "stream_access.h"

namespace {

constexpr uint8_t kWhiteByte = 0xFF;  // the page's background

// A read that came back short. A stream may hand over a row in pieces (a pipe, a socket, a
// decompressor), so reading goes on while reads deliver something; the first read that delivers
// nothing marks the end of the input, and what the row still lacks is blank paper.
[[gnu::noinline]] void CompleteRow(HostStream* stream, uint8_t* row, uint16_t rowBytes,
                                   uint16_t delivered) {
  while (delivered != 0 && delivered < rowBytes) {
    const uint16_t more =
        StreamReadBytes(stream, row + delivered, static_cast<uint16_t>(rowBytes - delivered));
    if (more == 0) break;
    delivered = static_cast<uint16_t>(delivered + more);
  }
  if (delivered < rowBytes) std::memset(row + delivered, kWhiteByte, rowBytes - delivered);
}

uint32_t EndUnit(const ZnProcRecord* record, uint32_t kind) {
  return CallOutput<ZnOutUnitEndFn>(record, ZN_OUT_UNIT_END, kind, 0u);
}

}  // namespace

extern "C" ZN_API ZnStatus ZN_CALL ZnStreamRead(HostStream* stream, ZnProcRecord* record) {
  const HostCheck check(ZN_ORDER_STREAM_READ, record);
  if (!check.Allowed()) return ZN_STATUS_BAD_FORMAT;
  FilterData& data = record->data;
  // A restored section block larger than this record's buffer would be read past its end; one
  // whose rows are no bytes long would hand over the buffer's old bytes as rows.
  if (!ZnOrderRuns(data.state, ZN_ORDER_STREAM_READ) || data.section.rowBytes == 0 ||
      data.section.rowBytes > data.rowBufferBytes)
    return ZN_STATUS_BAD_FORMAT;
  const auto rowCount = static_cast<uint16_t>(data.section.height);
  if (data.save.rowsDelivered >= rowCount) {
    EndUnit(record, ZN_END_OF_DOCUMENT);
    return ZN_STATUS_OK;
  }

  // Held in locals as well, so that no output call forces them to be loaded again.
  uint8_t* const row = data.rowPointer = static_cast<uint8_t*>(platform::BlockLock(data.rowBuffer));
  const uint16_t rowBytes = data.section.rowBytes;
  uint16_t rowsDelivered = data.save.rowsDelivered;
  for (;;) {
    const uint16_t delivered = StreamReadBytes(stream, row, rowBytes);
    if (delivered < rowBytes) [[unlikely]]
      CompleteRow(stream, row, rowBytes, delivered);
    CallOutput<ZnOutRowFn>(record, ZN_OUT_ROW, static_cast<const uint8_t*>(row));
    data.save.rowsDelivered = ++rowsDelivered;
    if (rowsDelivered == rowCount) {
      EndUnit(record, ZN_END_OF_DOCUMENT);
      break;
    }
    if (static_cast<uint16_t>(EndUnit(record, ZN_END_OF_ROW)) == 1) break;
  }
  platform::BlockUnlock(data.rowBuffer);
  return ZN_STATUS_OK;
}

extern "C" ZN_API ZnStatus ZN_CALL ZnStreamClose(HostStream*, ZnProcRecord* record) {
  const HostCheck check(ZN_ORDER_STREAM_CLOSE, record);
  if (!check.Allowed()) return ZN_STATUS_BAD_FORMAT;
  FilterData& data = record->data;
  ReleaseRowBuffer(data);
  data.state = ZnOrderNext(data.state, ZN_ORDER_STREAM_CLOSE, ZN_STATUS_OK);
  return ZN_STATUS_OK;
}
