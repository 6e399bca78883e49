// Stream open: decide whether the stream is a WBMP image this module reads and, if so, name the
// format in the host's FileInfo.
#include <cstring>
#include <string>

#include "format_id_table.h"
#include "host_checks.h"
#include "proc_record.h"
#include "stream_access.h"

namespace {

// One header byte; false when the stream delivered none, so that an empty or cut file is never
// taken for WBMP.
bool ReadHeaderByte(HostStream* stream, uint8_t* byte) {
  return StreamReadBytes(stream, byte, 1) != 0;
}

// Reads the header from the stream's start and checks its shape: the two fixed bytes, then two
// integers of at most four bytes each. The values are section set-up's to check.
ZnStatus ScanHeader(HostStream* stream) {
  uint8_t byte = 0;
  for (int fixed = 0; fixed < 2; ++fixed)
    if (!ReadHeaderByte(stream, &byte)) return ZN_STATUS_BAD_FORMAT;
  for (int integer = 0; integer < 2; ++integer) {
    wbmp::IntegerReader reader;
    wbmp::IntegerStep step = wbmp::IntegerStep::Continue;
    while (step == wbmp::IntegerStep::Continue) {
      if (!ReadHeaderByte(stream, &byte)) return ZN_STATUS_BAD_FORMAT;
      step = reader.Step(byte);
    }
    if (step == wbmp::IntegerStep::TooLong) return ZN_STATUS_BAD_FORMAT;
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
  const HostCheck check(CheckedRoutine::StreamOpen, record, stream, fileInfo);
  if (!check.Allowed()) return ZN_STATUS_BAD_FORMAT;
  FilterData& data = record->data;
  // Clearing the area drops the row buffer's handle; a host that skipped the close keeps no leak.
  ReleaseRowBuffer(data);
  std::memset(&data, 0, sizeof data);

  if (!ReadHeaderByte(stream, &data.typeByte)) return ZN_STATUS_BAD_FORMAT;
  if (data.typeByte != wbmp::kType0) return ZN_STATUS_BAD_FORMAT;
  StreamSeekTo(stream, 0);
  const ZnStatus status = ScanHeader(stream);
  if (status != ZN_STATUS_OK) return status;
  FillFileInfo(fileInfo);
  data.streamAccepted = 1;
  return ZN_STATUS_OK;
}
