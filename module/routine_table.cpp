// The module's administrative face: its routine table, the per-document record's life, the
// host's output routines and user values, and the module entry.
#include <cstring>

#include "host_checks.h"
#include "proc_record.h"

namespace {

// Gives routines of differing signatures one type to be stored under; a caller must cast back to
// the true signature before calling, as OutputRoutine does.
ZnRoutine AsRoutine(auto routine) {
  return reinterpret_cast<ZnRoutine>(routine);
}

// Stands in for output routines the host leaves out, so CallOutput needs no null test. Its answer
// of 0 to ZN_END_OF_ROW is not 1, so ZnStreamRead goes on to the next row.
ZnRoutine NoOpRoutine() {
  return AsRoutine(&ZnDoSpecial);
}

}  // namespace

extern "C" {

ZN_API uint32_t ZN_CALL ZnDoSpecial(void) {
  return 0;
}

#ifndef _WIN32
// The same routine under its second name; on Windows the .def file gives both names.
ZN_API uint32_t ZN_CALL ZnStreamReadRecord(void) __attribute__((alias("ZnDoSpecial")));
#endif

ZN_API ZnRoutineTable* ZN_CALL ZnGetRtns(ZnRoutineTable* table, uint32_t version) {
  // Only the low 16 bits count: 0x00010002 is taken as version 2.
  const auto tableVersion = static_cast<uint16_t>(version);
  ZnRoutine* slots = reinterpret_cast<ZnRoutine*>(table);
  const ZnRoutine base[] = {
      AsRoutine(&ZnStreamOpen),     AsRoutine(&ZnStreamSection),  AsRoutine(&ZnStreamRead),
      AsRoutine(&ZnStreamTell),     AsRoutine(&ZnStreamSeek),     AsRoutine(&ZnGetInfo),
      AsRoutine(&ZnGetData),        AsRoutine(&ZnSetData),        AsRoutine(&ZnLocalUp),
      AsRoutine(&ZnLocalDown),      AsRoutine(&ZnAllocProc),      AsRoutine(&ZnFreeProc),
      AsRoutine(&ZnSetUser),        AsRoutine(&ZnSetSoRtn),       AsRoutine(&ZnStreamClose),
      AsRoutine(&ZnGetSectionData), AsRoutine(&ZnSetSectionData), NoOpRoutine()};
  // Slots 0 to 17 are written whatever the version; hosts find routines by position, so the order
  // of `base` must not change.
  std::memcpy(slots, base, sizeof base);
  // Later slots are written only for versions that have them, since an older host's table may end
  // before them.
  if (tableVersion >= ZN_TABLE_VERSION_SPECIAL) slots[18] = NoOpRoutine();
  if (tableVersion >= ZN_TABLE_VERSION_FULL) slots[19] = slots[20] = slots[21] = nullptr;
  return table;
}

ZN_API ZnProcRecord* ZN_CALL ZnAllocProc(void) {
  // Zeroed, so rowBuffer starts null and ReleaseRowBuffer finds nothing to free. The lock taken
  // next is held until ZnFreeProc.
  HGLOBAL handle = platform::BlockAlloc(GMEM_ZEROINIT, sizeof(ZnProcRecord));
  if (handle == nullptr) return nullptr;
  auto* record = static_cast<ZnProcRecord*>(platform::BlockLock(handle));
  record->selfHandle = handle;
  if (!RegisterRecord(record)) {
    platform::BlockUnlock(handle);
    platform::BlockFree(handle);
    return nullptr;
  }
  return record;
}

ZN_API void ZN_CALL ZnFreeProc(ZnProcRecord* record) {
  const HostCheck check(ZN_ORDER_FREE_PROC, record);
  if (!check.Allowed()) return;
  // Copied out first, because the record must not be read once its block is unlocked and freed.
  HGLOBAL handle = record->selfHandle;
  if (handle == nullptr) return;
  // A host that skipped the close would otherwise lose the row buffer with the record.
  ReleaseRowBuffer(record->data);
  UnregisterRecord(record);
  platform::BlockUnlock(handle);
  platform::BlockFree(handle);
}

ZN_API void ZN_CALL ZnLocalUp(uint32_t value, uint32_t* destination, ZnProcRecord* record) {
  const HostCheck check(ZN_ORDER_LOCAL_UP, record);
  if (!check.Allowed()) return;
  *destination = value;
  // Overwrites every slot, so routines installed by ZnSetSoRtn before this call are lost.
  for (ZnRoutine& slot : record->outputRoutines) slot = NoOpRoutine();
  MarkOutputsSetUp(record);
}

ZN_API void ZN_CALL ZnLocalDown(uint32_t value, uint32_t* destination) {
  *destination = value;
}

ZN_API void ZN_CALL ZnSetUser(ZnUserValue first, ZnUserValue second, ZnProcRecord* record) {
  const HostCheck check(ZN_ORDER_SET_USER, record);
  if (!check.Allowed()) return;
  record->userPair[0] = first;
  record->userPair[1] = second;
}

ZN_API ZnRoutine ZN_CALL ZnSetSoRtn(uint32_t id, ZnRoutine routine, ZnProcRecord* record) {
  const HostCheck check(ZN_ORDER_SET_SO_RTN, record);
  if (!check.Allowed()) return nullptr;
  if (routine == nullptr) routine = NoOpRoutine();
  // Id 0xFFFF becomes -1 and fails the range test, which keeps the kSlotOfId index in bounds; id
  // 31 passes and goes to slot 35.
  const auto outputId = static_cast<int16_t>(id);
  if (outputId >= ZN_OUT_FIRST_ID && outputId <= ZN_OUT_LAST_ID)
    record->outputRoutines[kSlotOfId[static_cast<std::size_t>(outputId)]] = routine;
  // Answers the routine now in force, not the one replaced; an id out of range stores nothing yet
  // gets the same answer.
  return routine;
}

}  // extern "C"

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
#endif
