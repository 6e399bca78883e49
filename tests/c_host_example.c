/* A minimal filter host in C: load the module, decode a 1 x 1 image held in memory, print what
 * arrives. Built against zn_filter.h alone, here and in the find_package consumer project.
 * Usage: c_host_example [PATH-TO-MODULE] */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "zn_filter.h"

#ifndef ZNWBMP_MODULE_PATH
#define ZNWBMP_MODULE_PATH "./znwbmp.so"
#endif

typedef struct {
  HostStream base; /* first: the module hands this address back to the stream routines */
  const uint8_t* bytes;
  uint32_t size, position;
} MemoryStream;

static int32_t ZN_CALL Read(HostStream* s, void* to, uint32_t count, uint32_t* got) {
  MemoryStream* m = (MemoryStream*)s;
  uint32_t left = m->size - m->position;
  *got = count < left ? count : left;
  memcpy(to, m->bytes + m->position, *got);
  m->position += *got;
  return 0;
}
static int32_t ZN_CALL Seek(HostStream* s, uint32_t origin, uint32_t position) {
  (void)origin;
  ((MemoryStream*)s)->position = position;
  return 0;
}
static int32_t ZN_CALL Tell(HostStream* s, uint32_t* position) {
  *position = ((MemoryStream*)s)->position;
  return 0;
}

static int rows;
static uint32_t ZN_CALL OnHeader(const ZnImageHeader* h, ZnUserValue u1, ZnUserValue u2) {
  (void)u1, (void)u2;
  printf("image %u x %u\n", h->width, h->height);
  return 0;
}
static uint32_t ZN_CALL OnRow(const uint8_t* row, ZnUserValue u1, ZnUserValue u2) {
  (void)u1, (void)u2;
  printf("row %d: %02x\n", ++rows, row[0]);
  return 0;
}
static uint32_t ZN_CALL OnUnitEnd(uint32_t kind, uint32_t zero, ZnUserValue u1, ZnUserValue u2) {
  (void)zero, (void)u1, (void)u2;
  printf("%s\n", kind == ZN_END_OF_DOCUMENT ? "end of document" : "end of row");
  return 0; /* 1 would return from ZnStreamRead after this row */
}

int main(int argc, char** argv) {
  static const uint8_t image[] = {0x00, 0x00, 0x01, 0x01, 0x7F}; /* 1 x 1, one black pixel */
  MemoryStream stream = {{NULL, Read, NULL, Seek, Tell}, image, sizeof image, 0};
  ZnRoutineTable rtns;
  ZnFileInfo info;
  ZnProcRecord* record;
  ZnStatus status;
  uint32_t word = 0;
  void* module = dlopen(argc > 1 ? argv[1] : ZNWBMP_MODULE_PATH, RTLD_NOW);
  ZnGetRtnsFn getRtns = module ? (ZnGetRtnsFn)dlsym(module, "ZnGetRtns") : NULL;
  if (getRtns == NULL) {
    fprintf(stderr, "c_host_example: %s\n", dlerror());
    return 1;
  }
  getRtns(&rtns, ZN_TABLE_VERSION_FULL);

  record = rtns.allocProc();
  rtns.localUp(0, &word, record);
  rtns.setUser(0, 0, record);
  rtns.setSoRtn(ZN_OUT_IMAGE_HEADER, (ZnRoutine)OnHeader, record);
  rtns.setSoRtn(ZN_OUT_ROW, (ZnRoutine)OnRow, record);
  rtns.setSoRtn(ZN_OUT_UNIT_END, (ZnRoutine)OnUnitEnd, record);

  status = rtns.streamOpen(&stream.base, 0, 0, &info, record);
  if (status == ZN_STATUS_OK) {
    printf("format: %s\n", info.formatName);
    status = rtns.streamSection(&stream.base, record);
  }
  while (status == ZN_STATUS_OK && rows < 1) status = rtns.streamRead(&stream.base, record);
  rtns.streamClose(&stream.base, record);
  rtns.localDown(0, &word);
  rtns.freeProc(record);
  dlclose(module);
  return status == ZN_STATUS_OK && rows == 1 ? 0 : 1;
}
