/* Loads the installed module from the path its package gave at build time, decodes a 9 x 2
 * image held in memory and prints its rows. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "zn_filter.h"

typedef struct {
  HostStream base; /* first: the module hands this address back to the stream routines */
  const uint8_t* bytes;
  uint32_t size, position;
} MemoryStream;

/* A request past the end is cut to what is left and still answers 0, so the caller learns of it
   from *got alone. With 8 bytes held and the position at 6, a request for 5 gives 2. */
static int32_t ZN_CALL Read(HostStream* s, void* to, uint32_t count, uint32_t* got) {
  MemoryStream* m = (MemoryStream*)s;
  uint32_t left = m->size - m->position;
  *got = count < left ? count : left;
  memcpy(to, m->bytes + m->position, *got);
  m->position += *got;
  return 0;
}
/* The origin is ignored and the position is taken as counted from the first byte. */
static int32_t ZN_CALL Seek(HostStream* s, uint32_t origin, uint32_t position) {
  (void)origin;
  ((MemoryStream*)s)->position = position;
  return 0;
}
static int32_t ZN_CALL Tell(HostStream* s, uint32_t* position) {
  *position = ((MemoryStream*)s)->position;
  return 0;
}
/* Nine pixels at one bit each take two bytes, so both can be read for every row of this image. */
static uint32_t ZN_CALL OnRow(const uint8_t* row, ZnUserValue u1, ZnUserValue u2) {
  (void)u1, (void)u2;
  printf("row %02x %02x\n", row[0], row[1]);
  return 0;
}

/* The read loop in main leaves only when this is set, which happens at the end of the document and
   not at the end of a row. */
static int ended;
static uint32_t ZN_CALL OnUnitEnd(uint32_t kind, uint32_t zero, ZnUserValue u1, ZnUserValue u2) {
  (void)zero, (void)u1, (void)u2;
  if (kind == ZN_END_OF_DOCUMENT) ended = 1;
  return 0;
}

int main(void) {
  /* Two header bytes, width 9, height 2, then the rows ff 80 and 55 00. The ninth pixel of a row
     is the top bit of its second byte. */
  static const uint8_t image[] = {0, 0, 9, 2, 0xff, 0x80, 0x55, 0x00};
  MemoryStream stream = {{NULL, Read, NULL, Seek, Tell}, image, sizeof image, 0};
  void* module = dlopen(ZNWBMP_MODULE_PATH, RTLD_NOW);
  if (module == NULL) {
    fprintf(stderr, "consumer: %s\n", dlerror());
    return 1;
  }
  ZnGetRtnsFn getRtns = (ZnGetRtnsFn)dlsym(module, "ZnGetRtns");
  ZnRoutineTable table;
  getRtns(&table, ZN_TABLE_VERSION_FULL);
  ZnProcRecord* record = table.allocProc();
  uint32_t word = 0;
  ZnFileInfo info;
  table.localUp(0, &word, record);
  table.setSoRtn(ZN_OUT_ROW, (ZnRoutine)OnRow, record);
  table.setSoRtn(ZN_OUT_UNIT_END, (ZnRoutine)OnUnitEnd, record);
  /* Set-up is tried only after an accepted open, which also fills info, so the format name is
     printed after both have succeeded. */
  if (table.streamOpen(&stream.base, 0, 0, &info, record) != ZN_STATUS_OK ||
      table.streamSection(&stream.base, record) != ZN_STATUS_OK) {
    fprintf(stderr, "consumer: refused\n");
    return 1;
  }
  printf("%s\n", info.formatName);
  while (!ended) table.streamRead(&stream.base, record);
  table.streamClose(&stream.base, record);
  table.freeProc(record);
  return 0;
}
