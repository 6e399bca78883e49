/* A host's use of zn_filter.h, zn_reasons.h and zn_order.h in strict C99 (and, compiled as C++, in
 * C++11), compiled (not linked) by each compiler of the check: every type, callback signature and
 * macro a host touches, and the refusal reasons. With ZN_EXPECT_LAYOUT_FAILURE defined it adds a
 * layout check that does not hold, which must stop the compile. */
#include <string.h>
#ifdef _WIN32
/* A Windows host has the system's headers first, with their many names. */
#include <windows.h>
#endif

#include "zn_filter.h"
#include "zn_order.h"
#include "zn_reasons.h"

#if !defined(ZNWBMP_VERSION_MAJOR) || !defined(ZNWBMP_VERSION_MINOR) || \
    !defined(ZNWBMP_VERSION_PATCH) || ZNWBMP_VERSION_MAJOR < 1
#error "the header gives no release"
#endif

#ifdef ZN_EXPECT_LAYOUT_FAILURE
ZN_STATIC_ASSERT(sizeof(ZnFileInfo) == 25, FileInfoIs25Bytes);
#endif

typedef struct {
  HostStream base;
  const uint8_t* bytes;
  uint32_t size, position;
} ByteStream;

static int32_t ZN_CALL ByteRead(HostStream* stream, void* destination, uint32_t count,
                                uint32_t* countRead) {
  ByteStream* self = (ByteStream*)stream;
  uint8_t* to = (uint8_t*)destination;
  uint32_t delivered = 0;
  while (delivered < count && self->position < self->size)
    to[delivered++] = self->bytes[self->position++];
  *countRead = delivered;
  return 0;
}

static int32_t ZN_CALL ByteSeek(HostStream* stream, uint32_t origin, uint32_t position) {
  ByteStream* self = (ByteStream*)stream;
  if (origin != 0 || position > self->size) return -1;
  self->position = position;
  return 0;
}

static int32_t ZN_CALL ByteTell(HostStream* stream, uint32_t* position) {
  *position = ((ByteStream*)stream)->position;
  return 0;
}

typedef struct {
  uint32_t width, rows;
  int ended;
} Sink;

static uint32_t ZN_CALL OnImageHeader(const ZnImageHeader* header, ZnUserValue user1,
                                      ZnUserValue user2) {
  (void)user2;
  ((Sink*)user1)->width = header->width;
  return 0;
}

static uint32_t ZN_CALL OnRow(const uint8_t* row, ZnUserValue user1, ZnUserValue user2) {
  (void)row;
  (void)user2;
  ((Sink*)user1)->rows++;
  return 0;
}

static uint32_t ZN_CALL OnUnitEnd(uint32_t kind, uint32_t zero, ZnUserValue user1,
                                  ZnUserValue user2) {
  (void)zero;
  (void)user2;
  if (kind == ZN_END_OF_DOCUMENT) ((Sink*)user1)->ended = 1;
  return 0;
}

/* One document through the table alone, save point included. */
int DecodeWithTable(ZnGetRtnsFn getRtns, const uint8_t* bytes, uint32_t size);
int DecodeWithTable(ZnGetRtnsFn getRtns, const uint8_t* bytes, uint32_t size) {
  ZnRoutineTable rtns;
  ZnFileInfo info;
  ByteStream stream;
  Sink sink = {0, 0, 0};
  uint8_t save[ZN_SAVE_BLOCK_SIZE];
  uint8_t section[ZN_SECTION_BLOCK_SIZE];
  uint16_t saveSize = 0;
  uint32_t hostValue = 0;
  ZnStatus status;
  ZnProcRecord* record;
  const char* name;

  if (getRtns(&rtns, ZN_TABLE_VERSION_FULL) != &rtns) return 1;
  if (rtns.getInfo(&saveSize, ZN_INFO_SAVE_BLOCK_SIZE) != 1 || saveSize != sizeof save) return 1;
  stream.base.unused1 = NULL;
  stream.base.read = ByteRead;
  stream.base.unused3 = NULL;
  stream.base.seek = ByteSeek;
  stream.base.tell = ByteTell;
  stream.bytes = bytes;
  stream.size = size;
  stream.position = 0;

  record = rtns.allocProc();
  if (record == NULL) return 1;
  rtns.localUp(0, &hostValue, record);
  rtns.setUser((ZnUserValue)&sink, 0, record);
  rtns.setSoRtn(ZN_OUT_IMAGE_HEADER, (ZnRoutine)OnImageHeader, record);
  rtns.setSoRtn(ZN_OUT_ROW, (ZnRoutine)OnRow, record);
  rtns.setSoRtn(ZN_OUT_UNIT_END, (ZnRoutine)OnUnitEnd, record);
  status = rtns.streamOpen(&stream.base, 0, 0, &info, record);
  if (status == ZN_STATUS_OK) status = rtns.streamSection(&stream.base, record);
  if (status == ZN_STATUS_OK) {
    rtns.streamTell(&stream.base, record);
    rtns.getData(save, record);
    rtns.getSectionData(section, record);
    while (status == ZN_STATUS_OK && !sink.ended) status = rtns.streamRead(&stream.base, record);
    rtns.setData(save, record);
    rtns.setSectionData(section, record);
    if (status == ZN_STATUS_OK) status = rtns.streamSeek(&stream.base, record);
  }
  name = ZnStatusName(status);
  rtns.streamClose(NULL, record);
  rtns.localDown(0, &hostValue);
  rtns.freeProc(record);
  return name != NULL && status == ZN_STATUS_OK && info.fileKind == ZN_FILE_KIND ? 0 : 1;
}

/* A host following its own calls with the calling order's table: the state after an open, a
 * set-up and a close as they answered, and whether a read may come then. */
int ReadAllowedAfter(ZnStatus opened, ZnStatus setUp, int closed);
int ReadAllowedAfter(ZnStatus opened, ZnStatus setUp, int closed) {
  ZnDocumentState state = ZN_DOCUMENT_UNOPENED;
  int marked = 0;
  state = ZnOrderNext((uint8_t)state, ZN_ORDER_STREAM_OPEN, opened);
  marked = ZnOrderMarkedAfter(marked, ZN_ORDER_STREAM_OPEN);
  if (ZnOrderRuns((uint8_t)state, ZN_ORDER_STREAM_SECTION))
    state = ZnOrderNext((uint8_t)state, ZN_ORDER_STREAM_SECTION, setUp);
  if (closed) state = ZnOrderNext((uint8_t)state, ZN_ORDER_STREAM_CLOSE, ZN_STATUS_OK);
  return ZnOrderBroken((uint8_t)state, ZN_ORDER_STREAM_READ, 1, marked) == ZN_RULE_NONE &&
         ZnOrderRowOf(ZN_ORDER_STREAM_SEEK)->savePoint == ZN_SAVE_POINT_NEEDS;
}

/* The idiom of the header's loading section: the object pointer dlsym answers, copied into the
 * function pointer, which -pedantic lets no cast do. */
ZnGetRtnsFn GetRtnsFromSymbol(void* symbol);
ZnGetRtnsFn GetRtnsFromSymbol(void* symbol) {
  ZnGetRtnsFn getRtns;
  memcpy(&getRtns, &symbol, sizeof getRtns);
  return getRtns;
}

/* What a host tells its user of a file the module refused, from the first bytes it kept of it
 * (ten are enough): "not a WBMP image this module accepts (width 0)". */
size_t DescribeRefusal(const uint8_t* first, size_t kept, char* message, size_t capacity);
size_t DescribeRefusal(const uint8_t* first, size_t kept, char* message, size_t capacity) {
  return ZnRefusedMessage(first, kept, message, capacity);
}

/* A host that reads as bytes arrive learns of a refusal on the byte that shows it. */
ZnRefusal RefusalAsBytesArrive(const uint8_t* bytes, size_t size, ZnWbmpHeader* header);
ZnRefusal RefusalAsBytesArrive(const uint8_t* bytes, size_t size, ZnWbmpHeader* header) {
  ZnHeaderReader reader = ZN_HEADER_READER_INIT;
  size_t i;
  for (i = 0; i < size && ZnHeaderReaderStep(&reader, bytes[i]) == ZN_HEADER_CONTINUE; ++i) {
  }
  *header = reader.header;
  return i == size ? ZN_REFUSAL_CUT : reader.refusal;
}

/* A file cut in its rows: the first row it does not hold whole, of its height. */
size_t DescribeCut(uint32_t row, uint32_t height, char* message, size_t capacity);
size_t DescribeCut(uint32_t row, uint32_t height, char* message, size_t capacity) {
  return ZnTruncatedMessage(row, height, message, capacity);
}

/* The exported names, as a host that links the module calls them. */
int ExportsMatchTheTable(void);
int ExportsMatchTheTable(void) {
  ZnGetRtnsFn getRtns = ZnGetRtns;
  ZnStreamReadFn streamRead = ZnStreamRead;
  ZnNoOpFn noOp = ZnStreamReadRecord;
  return getRtns != NULL && streamRead != NULL && noOp != NULL;
}
