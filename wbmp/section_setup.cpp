// Section set-up: decode width and height, size and allocate the row buffer, and describe the
// image to the host as one raster section with a black-and-white color table.
#include <cstring>

#include "../host/zn_stream_access.h"
#include "../interface/proc_record.h"
#include "wbmp_header.h"

namespace {

struct Dimensions {
  uint32_t width;
  uint32_t height;
};

// One multi-byte integer. Refuses an integer cut short by the end of the stream or longer than
// four bytes, so that the section never rests on bytes the stream did not hold.
bool DecodeInteger(HostStream* stream, uint32_t* value) {
  uint32_t accumulator = 0;
  uint8_t byte = 0;
  for (int count = 1; count <= kMaxIntegerBytes; ++count) {
    uint16_t delivered = 0;
    StreamReadBytes(stream, &byte, 1, &delivered);
    if (delivered == 0) return false;
    accumulator = (accumulator << 7) | (byte & kValueBits);
    if ((byte & kContinuationBit) == 0) {
      *value = accumulator;
      return true;
    }
  }
  return false;
}

// Decodes the two integers that begin at the saved position. Widths and heights of 0 or beyond
// 16 bits are refused: rows would be read with a size other than the one the stream holds.
ZnStatus ParseDimensions(HostStream* stream, ZnProcRecord* record) {
  StreamSeekTo(stream, record->data.save.position, 0);
  Dimensions dimensions{};
  if (!DecodeInteger(stream, &dimensions.width) || !DecodeInteger(stream, &dimensions.height))
    return ZN_STATUS_BAD_FORMAT;
  for (uint32_t extent : {dimensions.width, dimensions.height})
    if (extent == 0 || extent >= kDimensionLimit) return ZN_STATUS_BAD_FORMAT;
  SectionBlock& section = record->data.section;
  section.width = dimensions.width;
  section.height = dimensions.height;
  section.bitsPerPixel = 1;
  return ZN_STATUS_OK;
}

void ComputeGeometry(SectionBlock& section) {
  const unsigned pixelsPerByte = 8u / section.bitsPerPixel;
  const unsigned width = section.width & 0xFFFFu;
  const unsigned rowBytes = width / pixelsPerByte + (width % pixelsPerByte != 0 ? 1 : 0);
  section.rowBytes = static_cast<uint16_t>(rowBytes);
  section.rowStride = static_cast<uint16_t>((rowBytes + 3u) & ~3u);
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
  OutputRoutine<ZnOutColorEntryFn>(record, ZN_OUT_COLOR_ENTRY)(
      kBlack, kBlack, kBlack, record->userPair[0], record->userPair[1]);
  OutputRoutine<ZnOutColorEntryFn>(record, ZN_OUT_COLOR_ENTRY)(
      kWhite, kWhite, kWhite, record->userPair[0], record->userPair[1]);
  OutputRoutine<ZnOutColorEndFn>(record, ZN_OUT_COLOR_END)(record->userPair[0],
                                                           record->userPair[1]);
}

}  // namespace

extern "C" ZN_API ZnStatus ZN_CALL ZnStreamSection(HostStream* stream, ZnProcRecord* record) {
  FilterData& data = record->data;
  StreamSeekTo(stream, 0, 0);
  if (data.typeByte != kWbmpType0) return ZN_STATUS_BAD_FORMAT;
  // Each set-up allocates afresh; a buffer from an earlier one is not left behind.
  if (data.rowBuffer != nullptr) {
    GlobalFree(data.rowBuffer);
    data.rowBuffer = nullptr;
    data.rowBufferBytes = 0;
  }

  data.save.position = kWidthPosition;
  if (ParseDimensions(stream, record) != ZN_STATUS_OK) return ZN_STATUS_BAD_FORMAT;
  ComputeGeometry(data.section);

  // Cleared, so that the bytes past rowBytes, which no read fills, never show old heap memory.
  data.rowBuffer = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, data.section.rowStride);
  if (data.rowBuffer == nullptr) return ZN_STATUS_NO_MEMORY;
  data.rowBufferBytes = data.section.rowStride;
  data.save.rowsDelivered = 0;

  OutputRoutine<ZnOutSectionKindFn>(record, ZN_OUT_SECTION_KIND)(
      ZN_SECTION_RASTER, 0, 0, record->userPair[0], record->userPair[1]);
  const ZnImageHeader header = BuildImageHeader(data.section);
  OutputRoutine<ZnOutImageHeaderFn>(record, ZN_OUT_IMAGE_HEADER)(&header, record->userPair[0],
                                                                 record->userPair[1]);
  OutputRoutine<ZnOutColorBeginFn>(record, ZN_OUT_COLOR_BEGIN)(record->userPair[0],
                                                               record->userPair[1]);
  SendColorTable(record);
  return ZN_STATUS_OK;
}
