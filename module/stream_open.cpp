// Stream open: decide whether the stream is a WBMP image this module reads and, if so, name the
// format in the host's FileInfo.
#include <cstring>
#include <string>

#include "format_id_table.h"
#include "host_checks.h"
#include "proc_record.h"
#include "stream_access.h"

namespace {

// Reads the header from the stream's start and checks its shape: the bytes before the width,
// then two integers of at most four bytes each. The values are section set-up's to check.
ZnStatus ScanHeader(HostStream* stream) {
  uint8_t byte = 0;
  for (uint32_t fixed = 0; fixed < wbmp::kWidthPosition; ++fixed)
    if (!ReadHeaderByte(stream, &byte)) return ZN_STATUS_BAD_FORMAT;
  uint32_t extent = 0;
  for (int integer = 0; integer < 2; ++integer)
    if (!ReadHeaderInteger(stream, &extent)) return ZN_STATUS_BAD_FORMAT;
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
  const HostCheck check(ZN_ORDER_STREAM_OPEN, record, stream, fileInfo);
  if (!check.Allowed()) return ZN_STATUS_BAD_FORMAT;
  FilterData& data = record->data;
  const uint8_t before = data.state;
  // Clearing the area drops the row buffer's handle; a host that skipped the close keeps no leak.
  ReleaseRowBuffer(data);
  std::memset(&data, 0, sizeof data);

  ZnStatus status = ZN_STATUS_BAD_FORMAT;
  if (ReadHeaderByte(stream, &data.typeByte) && data.typeByte == wbmp::kType0) {
    StreamSeekTo(stream, 0);
    status = ScanHeader(stream);
  }
  if (status == ZN_STATUS_OK) FillFileInfo(fileInfo);
  data.state = ZnOrderNext(before, ZN_ORDER_STREAM_OPEN, status);
  return status;
}
