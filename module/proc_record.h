// The per-document record: its layout, which every routine of the module reads and writes, and
// the output-routine slots through which the module reaches the host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "memory/global_memory.h"
#include "wbmp/header.h"
#include "znwbmp/zn_filter.h"
#include "znwbmp/zn_order.h"

// Copied out and back in whole by ZnGetData / ZnSetData.
struct SaveBlock {
  uint32_t position;       // stream position of the save point
  uint16_t rowsDelivered;  // rows handed to OutRow since section set-up
  uint8_t reserved[14];
};

// Copied out and back in whole by ZnGetSectionData / ZnSetSectionData.
struct SectionBlock {
  uint32_t reserved0;
  uint32_t width;  // as decoded, all 32 bits
  uint32_t height;
  uint16_t bitsPerPixel;
  uint16_t rowStride;  // rowBytes rounded up to a multiple of 4: the row buffer's size
  uint16_t rowBytes;   // bytes read from the stream for each row
  uint8_t reserved[526];
};

inline constexpr std::size_t kFilterDataSize = 600;
inline constexpr std::size_t kOutputSlotCount = ZN_OUT_LAST_ID;

// Everything the module keeps about the stream being read; ZnStreamOpen clears it whole.
struct FilterData {
  SaveBlock save;
  SectionBlock section;
  // The reading state: no save point carries it.
  uint8_t typeByte;
  uint8_t* rowPointer;  // the row buffer's address while ZnStreamRead holds it locked
  HGLOBAL rowBuffer;    // movable, rowBufferBytes long; held in ZN_DOCUMENT_SET_UP alone
  uint16_t rowBufferBytes;
  uint8_t state;  // ZnDocumentState, changed only as zn_order.h's table says
  uint8_t reserved[kFilterDataSize - 571 - 2 * sizeof(void*)];
};

struct ZnProcRecord {
  FilterData data;
  // One slot per output id, in the storage order of kIdOfSlot below.
  ZnRoutine outputRoutines[kOutputSlotCount];
  ZnUserValue userPair[2];
  HGLOBAL selfHandle;
};

static_assert(sizeof(SaveBlock) == ZN_SAVE_BLOCK_SIZE);
static_assert(offsetof(SaveBlock, position) == 0);
static_assert(offsetof(SaveBlock, rowsDelivered) == 4);
static_assert(sizeof(SectionBlock) == ZN_SECTION_BLOCK_SIZE);
static_assert(offsetof(SectionBlock, width) == 4);
static_assert(offsetof(SectionBlock, height) == 8);
static_assert(offsetof(SectionBlock, bitsPerPixel) == 12);
static_assert(offsetof(SectionBlock, rowStride) == 14);
static_assert(offsetof(SectionBlock, rowBytes) == 16);
static_assert(sizeof(FilterData) == kFilterDataSize);
static_assert(offsetof(FilterData, save) == 0);
static_assert(offsetof(FilterData, section) == 20);
static_assert(offsetof(FilterData, typeByte) == 564);
static_assert(offsetof(FilterData, rowPointer) == 564 + sizeof(void*) - 564 % sizeof(void*));
static_assert(offsetof(FilterData, rowBuffer) == offsetof(FilterData, rowPointer) + sizeof(void*));
static_assert(offsetof(FilterData, state) == offsetof(FilterData, rowBufferBytes) + 2);
static_assert(sizeof(FilterData::state) == 1);
static_assert(offsetof(ZnProcRecord, outputRoutines) == 600);
static_assert(offsetof(ZnProcRecord, userPair) == 600 + kOutputSlotCount * sizeof(void*));
static_assert(offsetof(ZnProcRecord, selfHandle) ==
              offsetof(ZnProcRecord, userPair) + 2 * sizeof(ZnUserValue));
static_assert(sizeof(ZnProcRecord) == 600 + (kOutputSlotCount + 2 + 1) * sizeof(void*));
static_assert(sizeof(ZnUserValue) == sizeof(void*));
#if defined(_WIN32) && !defined(_WIN64)
// The module's own platform, where hosts lay out the record and the table at these widths.
static_assert(sizeof(ZnRoutine) == 4 && sizeof(ZnUserValue) == 4 && sizeof(HGLOBAL) == 4);
static_assert(sizeof(ZnRoutineTable) == 22 * 4);
static_assert(offsetof(FilterData, rowPointer) == 568 && offsetof(FilterData, rowBuffer) == 572);
static_assert(offsetof(ZnProcRecord, outputRoutines) == 600);
static_assert(offsetof(ZnProcRecord, userPair) == 600 + 114 * 4);
static_assert(sizeof(ZnProcRecord) == 600 + 114 * 4 + 8 + 4);
#endif

// Output ids in storage order: slot s of outputRoutines holds the routine for id kIdOfSlot[s].
inline constexpr std::array<uint8_t, kOutputSlotCount> kIdOfSlot = [] {
  struct Run {
    int firstSlot, firstId, lastId;
  };
  constexpr Run runs[] = {{0, 1, 30},     {30, 113, 113}, {31, 109, 112},
                          {35, 31, 35},   {40, 104, 104}, {41, 36, 75},
                          {81, 114, 114}, {82, 76, 103},  {110, 105, 108}};
  std::array<uint8_t, kOutputSlotCount> ids{};
  for (const Run& run : runs)
    for (int id = run.firstId; id <= run.lastId; ++id)
      ids[static_cast<std::size_t>(run.firstSlot + id - run.firstId)] = static_cast<uint8_t>(id);
  return ids;
}();

inline constexpr std::array<uint8_t, kOutputSlotCount + 1> kSlotOfId = [] {
  std::array<uint8_t, kOutputSlotCount + 1> slots{};
  for (std::size_t slot = 0; slot < kOutputSlotCount; ++slot)
    slots[kIdOfSlot[slot]] = static_cast<uint8_t>(slot);
  return slots;
}();

static_assert(kSlotOfId[ZN_OUT_UNIT_END] == 4 && kSlotOfId[ZN_OUT_ROW] == 29);
static_assert(kSlotOfId[113] == 30 && kSlotOfId[104] == 40 && kSlotOfId[114] == 81);
static_assert(kSlotOfId[108] == 113 && kSlotOfId[31] == 35 && kSlotOfId[76] == 82);

// The host routine installed under `id`, read afresh at every call, cast to its signature.
template <typename Signature>
Signature OutputRoutine(const ZnProcRecord* record, int id) {
  return reinterpret_cast<Signature>(
      record->outputRoutines[kSlotOfId[static_cast<std::size_t>(id)]]);
}

// Frees the row buffer, if there is one, and forgets it, so that nothing frees it twice. The
// caller moves the state on.
inline void ReleaseRowBuffer(FilterData& data) {
  if (data.rowBuffer != nullptr) platform::BlockFree(data.rowBuffer);
  data.rowBuffer = nullptr;
  data.rowBufferBytes = 0;
}

// Calls output routine `id` with the record's user values after `arguments`.
template <typename Signature, typename... Arguments>
auto CallOutput(const ZnProcRecord* record, int id, Arguments... arguments) {
  return OutputRoutine<Signature>(record, id)(arguments..., record->userPair[0],
                                              record->userPair[1]);
}
