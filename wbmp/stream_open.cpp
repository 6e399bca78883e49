// Stream open: decide whether the stream is a WBMP image this module reads and, if so, name the
// format in the host's FileInfo.
#include <cstring>
#include <string>

#include "../host/zn_stream_access.h"
#include "../interface/format_id_table.h"
#include "../interface/proc_record.h"
#include "wbmp_header.h"

namespace {

// One header byte; false when the stream delivered none, so that an empty or cut file is never
// taken for WBMP.
bool ReadHeaderByte(HostStream* stream, uint8_t* byte) {
  uint16_t delivered = 0;
  StreamReadBytes(stream, byte, 1, &delivered);
  return delivered != 0;
}

// Reads the header from the stream's start and checks its shape: the two fixed bytes, then two
// integers of at most four bytes each. Computes no values.
ZnStatus ScanHeader(HostStream* stream) {
  uint8_t byte = 0;
  for (int fixed = 0; fixed < 2; ++fixed)
    if (!ReadHeaderByte(stream, &byte)) return ZN_STATUS_BAD_FORMAT;
  int runCount = 0;
  int integerCount = 0;
  while (integerCount < 2) {
    if (!ReadHeaderByte(stream, &byte)) return ZN_STATUS_BAD_FORMAT;
    if (byte & kContinuationBit) {
      ++runCount;
    } else {
      ++integerCount;
      runCount = 0;
    }
    if (runCount == kMaxIntegerBytes) return ZN_STATUS_BAD_FORMAT;
  }
  return ZN_STATUS_OK;
}

static_assert(std::char_traits<char>::length(FormatIdTable[0].name) + 1 ==
              sizeof(ZnFileInfo::formatName));

void FillFileInfo(ZnFileInfo* fileInfo) {
  const FormatIdEntry& format = FormatIdTable[0];
  fileInfo->fileKind = ZN_FILE_KIND;
  fileInfo->fileFlags = ZN_FILE_FLAGS;
  std::memcpy(fileInfo->formatName, format.name, std::strlen(format.name) + 1);
}

}  // namespace

extern "C" ZN_API ZnStatus ZN_CALL ZnStreamOpen(HostStream* stream, uint32_t, uint32_t,
                                                ZnFileInfo* fileInfo, ZnProcRecord* record) {
  FilterData& data = record->data;
  // Clearing the area drops the row buffer's handle; a host that skipped the close keeps no leak.
  if (data.rowBuffer != nullptr) GlobalFree(data.rowBuffer);
  std::memset(&data, 0, sizeof data);

  if (!ReadHeaderByte(stream, &data.typeByte)) return ZN_STATUS_BAD_FORMAT;
  if (data.typeByte != kWbmpType0) return ZN_STATUS_BAD_FORMAT;
  StreamSeekTo(stream, 0, 0);
  const ZnStatus status = ScanHeader(stream);
  if (status == ZN_STATUS_OK) FillFileInfo(fileInfo);
  return status;
}
