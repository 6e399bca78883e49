// Section set-up: decode width and height, size and allocate the row buffer, and describe the
// image to the host as one raster section with a black-and-white color table.
#include <cstring>

#include "host_checks.h"
#include "proc_record.h"
#include "stream_access.h"

namespace {

// Decodes the two integers that begin at the saved position. Widths and heights of 0 or beyond
// 16 bits are refused: rows would be read with a size other than the one the stream holds.
ZnStatus ParseDimensions(HostStream* stream, ZnProcRecord* record) {
  StreamSeekTo(stream, record->data.save.position);
  uint32_t width = 0;
  uint32_t height = 0;
  if (!ReadHeaderInteger(stream, &width) || !ReadHeaderInteger(stream, &height))
    return ZN_STATUS_BAD_FORMAT;
  if (!wbmp::ExtentAccepted(width) || !wbmp::ExtentAccepted(height)) return ZN_STATUS_BAD_FORMAT;
  SectionBlock& section = record->data.section;
  section.width = width;
  section.height = height;
  section.bitsPerPixel = 1;
  return ZN_STATUS_OK;
}

void ComputeGeometry(SectionBlock& section) {
  const uint32_t rowBytes = wbmp::RowBytes(section.width & 0xFFFFu);
  section.rowBytes = static_cast<uint16_t>(rowBytes);
  section.rowStride = static_cast<uint16_t>(wbmp::RowStride(rowBytes));
}

ZnImageHeader BuildImageHeader(const SectionBlock& section) {
  ZnImageHeader header;
  std::memset(&header, 0, sizeof header);
  header.size = sizeof(ZnImageHeader);
  header.width = section.width & 0xFFFFu;
  header.height = section.height & 0xFFFFu;
  header.width2 = header.width;
  header.one20 = 1;
  header.bitsPerPixel = section.bitsPerPixel;
  header.one28 = 1;
  return header;
}

void SendColorTable(const ZnProcRecord* record) {
  constexpr uint32_t kBlack = 0;
  constexpr uint32_t kWhite = 0xFFFFFFFFu;
  CallOutput<ZnOutColorBeginFn>(record, ZN_OUT_COLOR_BEGIN);
  CallOutput<ZnOutColorEntryFn>(record, ZN_OUT_COLOR_ENTRY, kBlack, kBlack, kBlack);
  CallOutput<ZnOutColorEntryFn>(record, ZN_OUT_COLOR_ENTRY, kWhite, kWhite, kWhite);
  CallOutput<ZnOutColorEndFn>(record, ZN_OUT_COLOR_END);
}

// The set-up proper, on a record the table lets it run on.
ZnStatus SetUp(HostStream* stream, ZnProcRecord* record) {
  FilterData& data = record->data;
  // Each set-up allocates afresh; a buffer from an earlier one is not left behind.
  ReleaseRowBuffer(data);

  data.save.position = wbmp::kWidthPosition;
  if (ParseDimensions(stream, record) != ZN_STATUS_OK) return ZN_STATUS_BAD_FORMAT;
  ComputeGeometry(data.section);

  // Cleared, so that the bytes past rowBytes, which no read fills, never show old heap memory.
  data.rowBuffer = platform::BlockAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, data.section.rowStride);
  if (data.rowBuffer == nullptr) return ZN_STATUS_NO_MEMORY;
  data.rowBufferBytes = data.section.rowStride;
  data.save.rowsDelivered = 0;

  CallOutput<ZnOutSectionKindFn>(record, ZN_OUT_SECTION_KIND, ZN_SECTION_RASTER, 0u, 0u);
  const ZnImageHeader header = BuildImageHeader(data.section);
  CallOutput<ZnOutImageHeaderFn>(record, ZN_OUT_IMAGE_HEADER, &header);
  SendColorTable(record);
  return ZN_STATUS_OK;
}

}  // namespace

extern "C" ZN_API ZnStatus ZN_CALL ZnStreamSection(HostStream* stream, ZnProcRecord* record) {
  const HostCheck check(ZN_ORDER_STREAM_SECTION, record);
  if (!check.Allowed()) return ZN_STATUS_BAD_FORMAT;
  StreamSeekTo(stream, 0);
  // A stream the last open refused, or a record never opened, has no header to set up from.
  const uint8_t before = record->data.state;
  if (!ZnOrderRuns(before, ZN_ORDER_STREAM_SECTION)) return ZN_STATUS_BAD_FORMAT;
  const ZnStatus status = SetUp(stream, record);
  record->data.state = ZnOrderNext(before, ZN_ORDER_STREAM_SECTION, status);
  return status;
}
