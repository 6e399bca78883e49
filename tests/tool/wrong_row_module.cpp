// A broken module for the tests of `znhost check`: it forwards every routine to the real
// module beside it but, on every second section set-up, flips one bit of the last row it
// delivers. A correct first decode followed by a wrong second one is what check must catch.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "znwbmp/zn_filter.h"

namespace {

ZnRoutineTable gReal{};
ZnOutRowFn gHostRow = nullptr;
uint32_t gSections = 0;
uint32_t gRowsLeft = 0;
std::vector<uint8_t> gRow;

bool LoadReal() {
  if (gReal.streamOpen != nullptr) return true;
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&LoadReal), &self) == 0) return false;
  std::string path = self.dli_fname;
  path = path.substr(0, path.find_last_of('/') + 1) + "znwbmp.so";
  void* real = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (real == nullptr) return false;
  auto getRtns = reinterpret_cast<ZnGetRtnsFn>(dlsym(real, "ZnGetRtns"));
  return getRtns != nullptr && getRtns(&gReal, ZN_TABLE_VERSION_FULL) != nullptr;
}

uint32_t ZN_CALL Row(const uint8_t* row, ZnUserValue user1, ZnUserValue user2) {
  --gRowsLeft;
  if (gSections % 2 == 0 && gRowsLeft == 0) {
    gRow.assign(row, row + gRow.size());
    gRow[0] ^= 0x01;
    row = gRow.data();
  }
  return gHostRow(row, user1, user2);
}

uint32_t ZN_CALL Header(const ZnImageHeader* header, ZnUserValue, ZnUserValue) {
  gRow.resize((header->width + 7) / 8);
  gRowsLeft = header->height;
  return 0;
}

ZnOutImageHeaderFn gHostHeader = nullptr;

uint32_t ZN_CALL HeaderThenHost(const ZnImageHeader* header, ZnUserValue u1, ZnUserValue u2) {
  Header(header, u1, u2);
  return gHostHeader(header, u1, u2);
}

ZnRoutine ZN_CALL SetSoRtn(uint32_t id, ZnRoutine routine, ZnProcRecord* record) {
  if (id == ZN_OUT_ROW) {
    gHostRow = reinterpret_cast<ZnOutRowFn>(routine);
    gReal.setSoRtn(id, reinterpret_cast<ZnRoutine>(&Row), record);
    return routine;
  }
  if (id == ZN_OUT_IMAGE_HEADER) {
    gHostHeader = reinterpret_cast<ZnOutImageHeaderFn>(routine);
    gReal.setSoRtn(id, reinterpret_cast<ZnRoutine>(&HeaderThenHost), record);
    return routine;
  }
  return gReal.setSoRtn(id, routine, record);
}

ZnStatus ZN_CALL StreamSection(HostStream* stream, ZnProcRecord* record) {
  ++gSections;
  return gReal.streamSection(stream, record);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ZnRoutineTable* ZN_CALL
ZnGetRtns(ZnRoutineTable* table, uint32_t version) {
  if (!LoadReal()) return nullptr;
  std::memcpy(table, &gReal, sizeof(ZnRoutine) * 19);
  if (version >= ZN_TABLE_VERSION_FULL) std::memset(table->reserved, 0, sizeof table->reserved);
  table->setSoRtn = &SetSoRtn;
  table->streamSection = &StreamSection;
  return table;
}
