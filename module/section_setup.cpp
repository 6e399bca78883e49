// Section set-up: decode width and height, size and allocate the row buffer, and describe the
// image to the host as one raster section with a black-and-white color table.
#include <cstring>

#include "host_checks.h"
#include "proc_record.h"
#include "stream_access.h"

namespace {

// One multi-byte integer. Refuses an integer cut short by the end of the stream or longer than
// four bytes, so that the section never rests on bytes the stream did not hold.
bool DecodeInteger(HostStream* stream, uint32_t* value) {
  wbmp::IntegerReader reader;
  for (;;) {
    uint8_t byte = 0;
    if (StreamReadBytes(stream, &byte, 1) == 0) return false;
    switch (reader.Step(byte)) {
      case wbmp::IntegerStep::Continue: continue;
      case wbmp::IntegerStep::TooLong: return false;
      case wbmp::IntegerStep::Done: *value = reader.Value(); return true;
    }
  }
}

// Decodes the two integers that begin at the saved position. Widths and heights of 0 or beyond
// 16 bits are refused: rows would be read with a size other than the one the stream holds.
ZnStatus ParseDimensions(HostStream* stream, ZnProcRecord* record) {
  StreamSeekTo(stream, record->data.save.position);
  uint32_t width = 0;
  uint32_t height = 0;
  if (!DecodeInteger(stream, &width) || !DecodeInteger(stream, &height))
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

}  // namespace

extern "C" ZN_API ZnStatus ZN_CALL ZnStreamSection(HostStream* stream, ZnProcRecord* record) {
  const HostCheck check(CheckedRoutine::StreamSection, record);
  if (!check.Allowed()) return ZN_STATUS_BAD_FORMAT;
  FilterData& data = record->data;
  StreamSeekTo(stream, 0);
  // A stream the last open refused, or a record never opened, has no header to set up from.
  if (data.streamAccepted == 0) return ZN_STATUS_BAD_FORMAT;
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
