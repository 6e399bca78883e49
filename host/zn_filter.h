/*
 * znwbmp host contract: everything a filter host needs to load the module, drive it and
 * receive a WBMP image. Plain C; compiles as C99 and as C++.
 *
 * The calling order for one document:
 *   ZnGetRtns                      fill the host's routine table (any time, no record needed)
 *   ZnAllocProc                    a zero-filled record; its address goes last to every call
 *   ZnLocalUp                      every output slot to the no-op routine
 *   ZnSetUser, ZnSetSoRtn          the host's two user values and its output routines
 *   ZnStreamOpen                   identify the stream, fill the host's ZnFileInfo
 *   ZnStreamSection                OutSectionKind, OutImageHeader, OutColorBegin,
 *                                  OutColorEntry x2 (black, white), OutColorEnd
 *   ZnStreamRead ...               OutRow + OutUnitEnd per row, until ZN_END_OF_DOCUMENT
 *   ZnStreamClose                  release the row buffer
 *   ZnLocalDown, ZnFreeProc        release the record
 * Between stream calls the host may take a save point (ZnStreamTell, ZnGetData,
 * ZnGetSectionData) and resume there later (ZnSetSectionData, ZnSetData, ZnStreamSeek).
 */
#ifndef ZNWBMP_HOST_ZN_FILTER_H
#define ZNWBMP_HOST_ZN_FILTER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define ZN_CALL __cdecl
#else
#define ZN_CALL
#endif

#ifdef __cplusplus
#define ZN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define ZN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- Statuses --------------------------------------------------------------------------- */

/* Every stream routine answers a signed 16-bit status. */
typedef int16_t ZnStatus;
#define ZN_STATUS_OK ((ZnStatus)0)
#define ZN_STATUS_BAD_FORMAT ((ZnStatus)-2)  /* not a WBMP image this module accepts */
#define ZN_STATUS_NO_MEMORY ((ZnStatus)-6)   /* the row buffer could not be allocated */
#define ZN_STATUS_SEEK_FAILED ((ZnStatus)-1) /* ZnStreamSeek only: the host's seek failed */

/* ---- User values ------------------------------------------------------------------------ */

/* Two values the host hands to ZnSetUser. The module never looks at them and passes them, in
 * the order given, as the last two arguments of every output-routine call. 32-bit on 32-bit
 * Windows; pointer-wide elsewhere so that a host can pass its own context pointer. */
typedef uintptr_t ZnUserValue;

/* ---- The host's stream ------------------------------------------------------------------ */

typedef struct HostStream HostStream;

/* Reads up to `count` (below 65536) bytes to `destination` and stores the number delivered in
 * `*countRead`. Answers 0 on success. The module never examines the answer or the count: a
 * short read leaves the rest of the destination as the module prepared it. Must not call back
 * into the module. */
typedef int32_t(ZN_CALL* HostStreamReadFn)(HostStream* stream, void* destination, uint32_t count,
                                           uint32_t* countRead);

/* Moves to `position`; `origin` is always 0 (from the start of the stream). Answers 0 on
 * success. Only ZnStreamSeek hands the answer back to the host. */
typedef int32_t(ZN_CALL* HostStreamSeekFn)(HostStream* stream, uint32_t origin, uint32_t position);

/* Stores the current position, counted from the start, in `*position`. Answers 0 on success;
 * on failure the module takes the position as 0xFFFFFFFF. */
typedef int32_t(ZN_CALL* HostStreamTellFn)(HostStream* stream, uint32_t* position);

/* Members the module never calls. */
typedef void(ZN_CALL* HostStreamUnusedFn)(void);

/* The stream object begins with this row of routine addresses; the host may place its own data
 * after it. Each routine receives the stream object first. */
struct HostStream {
  HostStreamUnusedFn unused1;
  HostStreamReadFn read;
  HostStreamUnusedFn unused3;
  HostStreamSeekFn seek;
  HostStreamTellFn tell;
};

/* ---- Output routines -------------------------------------------------------------------- */

/* Ids under which ZnSetSoRtn installs output routines; the module calls these seven. Every
 * other id from 1 to 114 may be installed and is never called. */
#define ZN_OUT_FIRST_ID 1
#define ZN_OUT_LAST_ID 114
#define ZN_OUT_UNIT_END 5
#define ZN_OUT_SECTION_KIND 18
#define ZN_OUT_IMAGE_HEADER 26
#define ZN_OUT_COLOR_BEGIN 27
#define ZN_OUT_COLOR_ENTRY 28
#define ZN_OUT_COLOR_END 29
#define ZN_OUT_ROW 30

/* OutUnitEnd kinds. */
#define ZN_END_OF_DOCUMENT 2u
#define ZN_END_OF_ROW 8u
/* OutSectionKind kind. */
#define ZN_SECTION_RASTER 4u

/* Any routine address as stored in a routine table or an output slot. Cast to the signature
 * below before calling. */
typedef void(ZN_CALL* ZnRoutine)(void);

/* The output routines are called on the thread that called the module, from inside
 * ZnStreamSection or ZnStreamRead. They must not call back into the module for the same record.
 * Only the answer to OutUnitEnd(ZN_END_OF_ROW) is read: low 16 bits equal to 1 make
 * ZnStreamRead return to the host, any other answer reads the next row. */
typedef uint32_t(ZN_CALL* ZnOutUnitEndFn)(uint32_t kind, uint32_t zero, ZnUserValue user1,
                                          ZnUserValue user2);

/* Called once per section set-up with (ZN_SECTION_RASTER, 0, 0). Answer ignored. */
typedef uint32_t(ZN_CALL* ZnOutSectionKindFn)(uint32_t kind, uint32_t zero1, uint32_t zero2,
                                              ZnUserValue user1, ZnUserValue user2);

/* The header lives only for the duration of the call: copy what is needed. Answer ignored. */
struct ZnImageHeader;
typedef uint32_t(ZN_CALL* ZnOutImageHeaderFn)(const struct ZnImageHeader* header, ZnUserValue user1,
                                              ZnUserValue user2);

/* Bracket the two color entries. Answers ignored. */
typedef uint32_t(ZN_CALL* ZnOutColorBeginFn)(ZnUserValue user1, ZnUserValue user2);
typedef uint32_t(ZN_CALL* ZnOutColorEndFn)(ZnUserValue user1, ZnUserValue user2);

/* Entry 0 is black (0, 0, 0), entry 1 white (0xFFFFFFFF each). Answer ignored. */
typedef uint32_t(ZN_CALL* ZnOutColorEntryFn)(uint32_t red, uint32_t green, uint32_t blue,
                                             ZnUserValue user1, ZnUserValue user2);

/* One row of (width + 7) / 8 bytes, 1 bit per pixel, most significant bit leftmost, 0 black and
 * 1 white. The bytes are valid until the routine returns: the next row overwrites them. The row
 * may be read, never written or kept. Answer ignored. */
typedef uint32_t(ZN_CALL* ZnOutRowFn)(const uint8_t* row, ZnUserValue user1, ZnUserValue user2);

/* ---- Records the module fills ----------------------------------------------------------- */

/* Filled by ZnStreamOpen when, and only when, it accepts the stream. The module writes these
 * 24 bytes and no other; the host's record may be larger. */
typedef struct ZnFileInfo {
  uint32_t fileKind;   /* 4 */
  uint32_t fileFlags;  /* 0x00030100 */
  char formatName[16]; /* "Wireless Bitmap" and its NUL */
} ZnFileInfo;
#define ZN_FILE_KIND 4u
#define ZN_FILE_FLAGS 0x00030100u

/* Handed to OutImageHeader. Thirteen 32-bit little-endian fields. */
typedef struct ZnImageHeader {
  uint32_t size;          /* 52 */
  uint32_t reserved4;     /* 0 */
  uint32_t width;         /* low 16 bits of the width */
  uint32_t height;        /* low 16 bits of the height */
  uint32_t width2;        /* the width again */
  uint32_t one20;         /* 1 */
  uint32_t bitsPerPixel;  /* 1 */
  uint32_t one28;         /* 1 */
  uint32_t reserved32;    /* 0 */
  uint32_t reserved36;    /* 0 */
  uint32_t reserved40[3]; /* 0 */
} ZnImageHeader;

ZN_STATIC_ASSERT(sizeof(ZnFileInfo) == 24, "ZnFileInfo is 24 bytes");
ZN_STATIC_ASSERT(offsetof(ZnFileInfo, fileKind) == 0, "fileKind at 0");
ZN_STATIC_ASSERT(offsetof(ZnFileInfo, fileFlags) == 4, "fileFlags at 4");
ZN_STATIC_ASSERT(offsetof(ZnFileInfo, formatName) == 8, "formatName at 8");
ZN_STATIC_ASSERT(sizeof(ZnImageHeader) == 52, "ZnImageHeader is 52 bytes");
ZN_STATIC_ASSERT(offsetof(ZnImageHeader, width) == 8, "width at 8");
ZN_STATIC_ASSERT(offsetof(ZnImageHeader, height) == 12, "height at 12");
ZN_STATIC_ASSERT(offsetof(ZnImageHeader, width2) == 16, "width again at 16");
ZN_STATIC_ASSERT(offsetof(ZnImageHeader, bitsPerPixel) == 24, "bitsPerPixel at 24");
ZN_STATIC_ASSERT(offsetof(ZnImageHeader, reserved40) == 40, "reserved tail at 40");
ZN_STATIC_ASSERT(offsetof(HostStream, read) == 1 * sizeof(void*), "read is the 2nd member");
ZN_STATIC_ASSERT(offsetof(HostStream, seek) == 3 * sizeof(void*), "seek is the 4th member");
ZN_STATIC_ASSERT(offsetof(HostStream, tell) == 4 * sizeof(void*), "tell is the 5th member");

/* Save-point blocks cross the boundary as byte images of these sizes (ZnGetInfo 1 and 11). */
#define ZN_SAVE_BLOCK_SIZE 20
#define ZN_SECTION_BLOCK_SIZE 544

/* ---- The module's routines -------------------------------------------------------------- */

/* The per-document record; the host holds only its address. */
typedef struct ZnProcRecord ZnProcRecord;

typedef ZnStatus(ZN_CALL* ZnStreamOpenFn)(HostStream* stream, uint32_t unused1, uint32_t unused2,
                                          ZnFileInfo* fileInfo, ZnProcRecord* record);
typedef ZnStatus(ZN_CALL* ZnStreamSectionFn)(HostStream* stream, ZnProcRecord* record);
typedef ZnStatus(ZN_CALL* ZnStreamReadFn)(HostStream* stream, ZnProcRecord* record);
typedef ZnStatus(ZN_CALL* ZnStreamTellFn)(HostStream* stream, ZnProcRecord* record);
typedef ZnStatus(ZN_CALL* ZnStreamSeekFn)(HostStream* stream, ZnProcRecord* record);
typedef int32_t(ZN_CALL* ZnGetInfoFn)(void* answer, uint32_t query);
typedef void(ZN_CALL* ZnGetDataFn)(void* destination, ZnProcRecord* record);
typedef void(ZN_CALL* ZnSetDataFn)(const void* source, ZnProcRecord* record);
typedef void(ZN_CALL* ZnLocalUpFn)(uint32_t value, uint32_t* destination, ZnProcRecord* record);
typedef void(ZN_CALL* ZnLocalDownFn)(uint32_t value, uint32_t* destination);
typedef ZnProcRecord*(ZN_CALL* ZnAllocProcFn)(void);
typedef void(ZN_CALL* ZnFreeProcFn)(ZnProcRecord* record);
typedef void(ZN_CALL* ZnSetUserFn)(ZnUserValue first, ZnUserValue second, ZnProcRecord* record);
typedef ZnRoutine(ZN_CALL* ZnSetSoRtnFn)(uint32_t id, ZnRoutine routine, ZnProcRecord* record);
typedef ZnStatus(ZN_CALL* ZnStreamCloseFn)(HostStream* stream, ZnProcRecord* record);
typedef void(ZN_CALL* ZnGetSectionDataFn)(void* destination, ZnProcRecord* record);
typedef void(ZN_CALL* ZnSetSectionDataFn)(const void* source, ZnProcRecord* record);
/* The no-op routine accepts any arguments (the caller cleans the stack) and answers 0. */
typedef uint32_t(ZN_CALL* ZnNoOpFn)(void);

/* Table versions: below 19 the host's table has 18 slots, 19 to 21 has 19, 22 and above 22. */
#define ZN_TABLE_VERSION_SPECIAL 19u
#define ZN_TABLE_VERSION_FULL 22u

/* The host's routine table as ZnGetRtns fills it, slot by slot. */
typedef struct ZnRoutineTable {
  ZnStreamOpenFn streamOpen;         /* slot 0 */
  ZnStreamSectionFn streamSection;   /* 1 */
  ZnStreamReadFn streamRead;         /* 2 */
  ZnStreamTellFn streamTell;         /* 3 */
  ZnStreamSeekFn streamSeek;         /* 4 */
  ZnGetInfoFn getInfo;               /* 5 */
  ZnGetDataFn getData;               /* 6 */
  ZnSetDataFn setData;               /* 7 */
  ZnLocalUpFn localUp;               /* 8 */
  ZnLocalDownFn localDown;           /* 9 */
  ZnAllocProcFn allocProc;           /* 10 */
  ZnFreeProcFn freeProc;             /* 11 */
  ZnSetUserFn setUser;               /* 12 */
  ZnSetSoRtnFn setSoRtn;             /* 13 */
  ZnStreamCloseFn streamClose;       /* 14 */
  ZnGetSectionDataFn getSectionData; /* 15 */
  ZnSetSectionDataFn setSectionData; /* 16 */
  ZnNoOpFn doSpecial;                /* 17: the no-op routine */
  ZnNoOpFn readRecord;               /* 18: the no-op routine; version 19 and above */
  ZnRoutine reserved[3];             /* 19-21: null; version 22 and above */
} ZnRoutineTable;

ZN_STATIC_ASSERT(sizeof(ZnRoutineTable) == 22 * sizeof(void*), "22 slots without gaps");
ZN_STATIC_ASSERT(offsetof(ZnRoutineTable, streamClose) == 14 * sizeof(void*), "close at 14");
ZN_STATIC_ASSERT(offsetof(ZnRoutineTable, doSpecial) == 17 * sizeof(void*), "no-op at 17");
ZN_STATIC_ASSERT(offsetof(ZnRoutineTable, readRecord) == 18 * sizeof(void*), "no-op at 18");
ZN_STATIC_ASSERT(offsetof(ZnRoutineTable, reserved) == 19 * sizeof(void*), "null at 19-21");

/* Writes slots 0-17, slot 18 for version 19 and above, nulls in 19-21 for version 22 and above,
 * nothing else. Only the low 16 bits of `version` count. Answers `table`. */
typedef ZnRoutineTable*(ZN_CALL* ZnGetRtnsFn)(ZnRoutineTable* table, uint32_t version);

/* The exported names, for hosts that link or look them up one by one. */
#if defined(ZN_BUILDING_MODULE) && !defined(_WIN32)
#define ZN_API __attribute__((visibility("default")))
#elif defined(ZN_BUILDING_MODULE) || !defined(_WIN32)
#define ZN_API /* the Windows module exports through its .def file */
#else
#define ZN_API __declspec(dllimport)
#endif

ZN_API ZnRoutineTable* ZN_CALL ZnGetRtns(ZnRoutineTable* table, uint32_t version);
ZN_API ZnStatus ZN_CALL ZnStreamOpen(HostStream* stream, uint32_t unused1, uint32_t unused2,
                                     ZnFileInfo* fileInfo, ZnProcRecord* record);
ZN_API ZnStatus ZN_CALL ZnStreamSection(HostStream* stream, ZnProcRecord* record);
ZN_API ZnStatus ZN_CALL ZnStreamRead(HostStream* stream, ZnProcRecord* record);
ZN_API ZnStatus ZN_CALL ZnStreamTell(HostStream* stream, ZnProcRecord* record);
ZN_API ZnStatus ZN_CALL ZnStreamSeek(HostStream* stream, ZnProcRecord* record);
ZN_API int32_t ZN_CALL ZnGetInfo(void* answer, uint32_t query);
ZN_API void ZN_CALL ZnGetData(void* destination, ZnProcRecord* record);
ZN_API void ZN_CALL ZnSetData(const void* source, ZnProcRecord* record);
ZN_API void ZN_CALL ZnLocalUp(uint32_t value, uint32_t* destination, ZnProcRecord* record);
ZN_API void ZN_CALL ZnLocalDown(uint32_t value, uint32_t* destination);
ZN_API ZnProcRecord* ZN_CALL ZnAllocProc(void);
ZN_API void ZN_CALL ZnFreeProc(ZnProcRecord* record);
ZN_API void ZN_CALL ZnSetUser(ZnUserValue first, ZnUserValue second, ZnProcRecord* record);
ZN_API ZnRoutine ZN_CALL ZnSetSoRtn(uint32_t id, ZnRoutine routine, ZnProcRecord* record);
ZN_API ZnStatus ZN_CALL ZnStreamClose(HostStream* stream, ZnProcRecord* record);
ZN_API void ZN_CALL ZnGetSectionData(void* destination, ZnProcRecord* record);
ZN_API void ZN_CALL ZnSetSectionData(const void* source, ZnProcRecord* record);
ZN_API uint32_t ZN_CALL ZnDoSpecial(void);
ZN_API uint32_t ZN_CALL ZnStreamReadRecord(void);

/* ZnGetInfo queries. */
#define ZN_INFO_SAVE_BLOCK_SIZE 1
#define ZN_INFO_FILTER_DATA_SIZE 2
#define ZN_INFO_FORMAT_COUNT 6
#define ZN_INFO_FORMAT_IDS 7
#define ZN_INFO_BUILD_DATE 8 /* 12 bytes: "Mmm dd yyyy" and NUL */
#define ZN_INFO_BUILD_TIME 9 /* 9 bytes: "hh:mm:ss" and NUL */
#define ZN_INFO_SECTION_BLOCK_SIZE 11
#define ZN_FORMAT_ID_WBMP 0x0643u

#ifdef __cplusplus
}
#endif

#endif /* ZNWBMP_HOST_ZN_FILTER_H */
