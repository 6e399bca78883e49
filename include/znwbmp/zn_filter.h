/*
 * znwbmp host contract: everything a filter host needs to load the module, drive it and
 * receive a WBMP image. Plain C: compiles as C99 (clean under -std=c99 -pedantic) and as C++11
 * or later (C++98 has no static_assert). A correct host, errors and save points included, needs
 * nothing but this header and the module; zn_reasons.h, beside it, says why a file was refused,
 * and zn_order.h holds the calling order as one table, for a host that follows its own calls.
 *
 * The parts, each under its "---- Name ----" line: Loading, Calling order, Save points, The
 * stream, Refusals, Cut files and failing streams, Threads, The checked build; then the
 * declarations: Statuses, User values, The host's stream, Output routines, Records the module
 * fills, The module's routines, Information queries.
 */
#ifndef ZNWBMP_HOST_ZN_FILTER_H
#define ZNWBMP_HOST_ZN_FILTER_H

/* ---- Loading ---------------------------------------------------------------------------- */

/* The module is the file znwbmp.so (znwbmp.dll on Windows). Load it at run time (dlopen,
 * LoadLibrary) and look up ZnGetRtns: that is enough, since the table it fills reaches every
 * other routine. The other exports are the same routines by name, for hosts that link the
 * module. ISO C has no conversion from the object pointer dlsym answers to a function pointer,
 * so under -pedantic copy the address rather than cast it:
 *
 *   void* symbol = dlsym(module, "ZnGetRtns");          NULL: not a znwbmp module
 *   ZnGetRtnsFn getRtns;
 *   memcpy(&getRtns, &symbol, sizeof getRtns);          <string.h>
 *
 * GetProcAddress answers a function pointer already: (ZnGetRtnsFn)(void (*)(void))address.
 * A build leaves the module at the top of its build folder; installed, it lies in
 * LIBDIR/znwbmp/ (Debian: /usr/lib/<multiarch>/znwbmp/, package libznwbmp-module; Windows: bin\,
 * beside the programs), which pkg-config's moduledir variable and CMake's znwbmp::module give.
 * Beside it lies the checked build, znwbmp_checked.so (znwbmp_checked.dll; on Debian in
 * libznwbmp-dev), which a host under development loads by that name instead. */

/* ---- Calling order ---------------------------------------------------------------------- */

/* For one document (each routine is reached through the ZnRoutineTable that ZnGetRtns fills;
 * the record's address goes last to every routine that takes it):
 *   ZnGetRtns                      fill the host's routine table (any time, no record needed)
 *   ZnAllocProc                    a zero-filled record
 *   ZnLocalUp                      every output slot to the no-op routine (before any other use)
 *   ZnSetUser, ZnSetSoRtn          the host's two user values and its output routines
 *   ZnStreamOpen                   identify the stream, which stands at its start; fill ZnFileInfo
 *   ZnStreamSection                allocate the row buffer; OutSectionKind, OutImageHeader,
 *                                  OutColorBegin, OutColorEntry x2 (black, white), OutColorEnd
 *   ZnStreamRead ...               OutRow + OutUnitEnd per row, until ZN_END_OF_DOCUMENT
 *   ZnStreamClose                  release the row buffer
 *   ZnLocalDown, ZnFreeProc        hand back a host value; release the record
 * ZnSetUser and ZnSetSoRtn may be called again between any two stream calls, in the middle of a
 * document too: the output calls after them use the new values and routines. What each call
 * does out of this order (a set-up after a refused open, a read after a close, a second close)
 * is one table, zn_order.h's: the record's three states and, for each call in each, whether it
 * runs or refuses and the state it leads to. */

/* ---- Save points ------------------------------------------------------------------------ */

/* Between stream calls, once ZnStreamSection has answered ZN_STATUS_OK, the host may take one:
 * ZnStreamTell, then ZnGetData and ZnGetSectionData. Straight after set-up, with no row
 * delivered, is allowed: the save point then holds the first row's position. When ZnStreamRead
 * has returned early, the stream stands at the first byte of the next row, and that is the
 * position the save point keeps.
 *
 * To resume, the host calls ZnSetData, then ZnStreamSeek (it seeks to the position ZnSetData
 * restored), and ZnSetSectionData at any point before ZnStreamRead, which reads from the saved
 * row to the end, also when the document had ended: those rows come again, each with its
 * OutUnitEnd, and no section call (only ZnStreamSection makes those); the last row is followed
 * by ZN_END_OF_DOCUMENT again. ZnStreamSeek needs a ZnSetData on the record since its last
 * ZnStreamOpen or ZnStreamSection: without one it seeks to where set-up left the save block,
 * the header's width (byte 2), and the rows would be read from the header's bytes.
 *
 * The record must be set up at that moment: the row buffer comes from ZnStreamSection, not from
 * the blocks, so a read on a record not set up since its last open or close refuses. A save
 * point may be restored on the record it came from or on another record opened (with the
 * stream placed at 0 first) and set up over the same file: through the same stream object or
 * another one, since the module keeps no stream and reads each call from where the stream
 * handed to it stands. */

/* ---- The stream ------------------------------------------------------------------------- */

/* The host places it at its start (position 0) before ZnStreamOpen, which reads the type byte
 * where the stream stands. The module cannot see where that is; the checked build asks the
 * host's tell as each open begins and names any other position. The module moves the stream
 * only with these seeks, all from the start: to 0 at open (after the type byte) and at section
 * set-up, to 2 (the width) at section set-up, and to the saved position in ZnStreamSeek.
 * Otherwise it reads forward: the header a byte at a time, then each row in one read of the
 * row's bytes, more reads only when one comes back short. It never asks for a byte after the
 * last row, so a host learns of bytes there only by looking itself. A stream need be seekable
 * only within the first 10 bytes (the longest header) unless the host restores save points. */

/* ---- Refusals --------------------------------------------------------------------------- */

/* ZnStreamOpen refuses a first byte other than 0 (only WBMP type 0 is read), an empty file, a
 * header cut short and a width or height longer than four bytes; ZnStreamSection refuses a
 * width or height of 0 or above 65,535, and any record whose last open refused. Both answer
 * ZN_STATUS_BAD_FORMAT whatever the reason, before any output call. A host that reports why
 * reads the file's first bytes again (ten are enough) and hands them to zn_reasons.h's
 * ZnRefusedMessage, which writes the words znhost and the project's other hosts give.
 * ZN_STATUS_NO_MEMORY comes only from ZnStreamSection, which allocates the row buffer.
 *
 * The fixed-header byte, byte 1, is skipped whatever it holds. Where its bit 7 is set the WBMP
 * standard has extension headers follow, which the module does not read: it takes byte 2 as
 * the width's first byte all the same, so such a file is refused or read with the wrong width
 * and height. */

/* ---- Cut files and failing streams ------------------------------------------------------ */

/* A header that cannot be read whole is refused: every read during the header, at open or at
 * set-up, that delivers less than asked, failing or not, ends in ZN_STATUS_BAD_FORMAT. In the
 * rows, each read counts for the bytes it reports, failing or not, and a row whose bytes do not
 * all arrive is completed with white (0xFF) and delivered like any other: a failed row read
 * reaches OutRow as white. As the module asks for no byte past the rows, a host reading a file
 * may take any short read as the sign that the file is cut: during the header it goes with a
 * refusal, during the rows the file is cut in the row being read (when the cut falls inside a
 * row, one more read, for the row's rest, delivers nothing). A stream that hands bytes over in
 * pieces is read on until a read delivers nothing. Of the host's failures only a failed seek in
 * ZnStreamSeek comes back as a status: the seeks at open and set-up go unchecked (the reads
 * decide), and a failed tell keeps the position 0xFFFFFFFF. */

/* ---- Threads ---------------------------------------------------------------------------- */

/* The shipped module keeps no mutable global state (the checked build keeps one registry of
 * live records, behind a lock): any number of records may be used at once, on any threads, and
 * a host may decode another record from inside an output routine. Calls on one record must not
 * overlap, and no output or stream routine may call the module for the record being served. */

/* ---- The checked build ------------------------------------------------------------------ */

/* znwbmp_checked, for development, verifies the host's side of this contract on every call, as
 * far as a module can see it: a record that is not live, a call on a record from inside one of
 * its own stream or output routines, the rules of zn_order.h's table (a stream routine before
 * ZnLocalUp, a read with no section set up, a seek with no ZnSetData since the last open or
 * set-up), an open with a null fileInfo or with the stream not at 0 (as the host's tell says,
 * which it calls once as each open begins when there is one). For each breach it writes one
 * line to standard error, naming the routine and the rule, then refuses the call without
 * running it; with ZNWBMP_CHECKED_ABORT=1 it aborts instead. Beyond that one tell, a host in
 * the calling order sees exactly the shipped module's calls. */

#include <stddef.h>
#include <stdint.h>

/* The release this header comes with, for a host's #if: the project's version, written here
 * rather than configured, so that the installed header is this very file. The build stops when
 * they differ from the project's. */
#define ZNWBMP_VERSION_MAJOR 1
#define ZNWBMP_VERSION_MINOR 1
#define ZNWBMP_VERSION_PATCH 0

#if defined(_WIN32) && !defined(_WIN64)
#define ZN_CALL __cdecl
#else
#define ZN_CALL
#endif

/* Pins a layout at compile time. C99 has no static assertion: a false `condition` makes an array
 * type of size -1 instead, which every compiler rejects, naming `name`. */
#ifdef __cplusplus
#define ZN_STATIC_ASSERT(condition, name) static_assert(condition, #name)
extern "C" {
#else
#define ZN_STATIC_ASSERT(condition, name) typedef char ZnLayoutCheck_##name[(condition) ? 1 : -1]
#endif

/* ---- Statuses --------------------------------------------------------------------------- */

/* Every stream routine answers a signed 16-bit status. */
typedef int16_t ZnStatus;
#define ZN_STATUS_OK ((ZnStatus)0)
#define ZN_STATUS_BAD_FORMAT ((ZnStatus)-2)  /* not a WBMP image this module accepts */
#define ZN_STATUS_NO_MEMORY ((ZnStatus)-6)   /* the row buffer could not be allocated */
#define ZN_STATUS_SEEK_FAILED ((ZnStatus)-1) /* ZnStreamSeek only: the host's seek failed */

/* "StatusOk", "StatusBadFormat", "StatusNoMemory", "StatusSeekFailed"; NULL for any other. */
static inline const char* ZnStatusName(ZnStatus status) {
  switch (status) {
    case ZN_STATUS_OK: return "StatusOk";
    case ZN_STATUS_BAD_FORMAT: return "StatusBadFormat";
    case ZN_STATUS_NO_MEMORY: return "StatusNoMemory";
    case ZN_STATUS_SEEK_FAILED: return "StatusSeekFailed";
    default: return NULL;
  }
}

/* ---- User values ------------------------------------------------------------------------ */

/* Two values the host hands to ZnSetUser. The module never looks at them and passes them, in
 * the order given, as the last two arguments of every output-routine call. Pointer-wide on
 * every platform (32 bits in a 32-bit process, 64 in a 64-bit one), so that a host can pass its
 * own context pointer. */
typedef uintptr_t ZnUserValue;

/* ---- The host's stream ------------------------------------------------------------------ */

typedef struct HostStream HostStream;

/* Reads up to `count` (1 to 65535) bytes to `destination` and stores the number delivered in
 * `*countRead`. Answers 0 on success. The module goes by the count, not the answer: a count
 * above `count` is taken as `count`, and a failing read that reports bytes delivered them. A
 * short read of a row is followed by a read for the rest of it; a read that delivers nothing,
 * failing or not, ends the row, whose rest the module fills with white. Must not call back into
 * the module. */
typedef int32_t(ZN_CALL* HostStreamReadFn)(HostStream* stream, void* destination, uint32_t count,
                                           uint32_t* countRead);

/* Moves to `position`; `origin` is always 0 (from the start of the stream). Answers 0 on
 * success. Only ZnStreamSeek hands the answer back to the host; the module's own seeks at open
 * and set-up go on regardless. Must not call back into the module. */
typedef int32_t(ZN_CALL* HostStreamSeekFn)(HostStream* stream, uint32_t origin, uint32_t position);

/* Stores the current position, counted from the start, in `*position`. Answers 0 on success;
 * on failure the module takes the position as 0xFFFFFFFF. Only ZnStreamTell asks. Must not call
 * back into the module. */
typedef int32_t(ZN_CALL* HostStreamTellFn)(HostStream* stream, uint32_t* position);

/* Members the module never reads or calls: store null. */
typedef void(ZN_CALL* HostStreamUnusedFn)(void);

/* The stream object begins with this row of routine addresses; the host may place its own data
 * after it. Each routine receives the stream object first. The module keeps no stream: every
 * stream routine of the module works on the stream it is handed, from where that stands. */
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
 * 1 white. The bits past the width in the last byte are the file's own, passed through (1s in a
 * row completed with white): a host that writes PBM or compares rows clears them. The bytes are
 * valid until the routine returns: the next row overwrites them. The row may be read, never
 * written or kept. Answer ignored. */
typedef uint32_t(ZN_CALL* ZnOutRowFn)(const uint8_t* row, ZnUserValue user1, ZnUserValue user2);

/* ---- Records the module fills ----------------------------------------------------------- */

/* The host's record, which ZnStreamOpen fills when, and only when, it accepts the stream. Its
 * address must not be null, refused file or not (the checked build refuses a null one). The
 * module writes these 24 bytes and no other; the host's record may be larger. */
typedef struct ZnFileInfo {
  uint32_t fileKind;   /* 4 */
  uint32_t fileFlags;  /* 0x00030100 */
  char formatName[16]; /* "Wireless Bitmap" and its NUL */
} ZnFileInfo;
#define ZN_FILE_KIND 4u
#define ZN_FILE_FLAGS 0x00030100u

/* Handed to OutImageHeader. Thirteen uint32_t fields in the machine's own byte order (the
 * module runs in the host's process). Width and height are at most 65,535 (larger images are
 * refused), so their low 16 bits, which is what these fields carry, are the whole values. The
 * fields marked fixed always hold the value shown and tell a host nothing about the image. */
typedef struct ZnImageHeader {
  uint32_t size;          /* 52, the record's size */
  uint32_t reserved4;     /* fixed: 0 */
  uint32_t width;         /* low 16 bits of the width */
  uint32_t height;        /* low 16 bits of the height */
  uint32_t width2;        /* the width again */
  uint32_t one20;         /* fixed: 1 */
  uint32_t bitsPerPixel;  /* 1 */
  uint32_t one28;         /* fixed: 1 */
  uint32_t reserved32;    /* fixed: 0 */
  uint32_t reserved36;    /* fixed: 0 */
  uint32_t reserved40[3]; /* fixed: 0 */
} ZnImageHeader;

ZN_STATIC_ASSERT(sizeof(ZnFileInfo) == 24, FileInfoIs24Bytes);
ZN_STATIC_ASSERT(offsetof(ZnFileInfo, fileKind) == 0, FileKindAt0);
ZN_STATIC_ASSERT(offsetof(ZnFileInfo, fileFlags) == 4, FileFlagsAt4);
ZN_STATIC_ASSERT(offsetof(ZnFileInfo, formatName) == 8, FormatNameAt8);
ZN_STATIC_ASSERT(sizeof(ZnImageHeader) == 52, ImageHeaderIs52Bytes);
ZN_STATIC_ASSERT(offsetof(ZnImageHeader, width) == 8, WidthAt8);
ZN_STATIC_ASSERT(offsetof(ZnImageHeader, height) == 12, HeightAt12);
ZN_STATIC_ASSERT(offsetof(ZnImageHeader, width2) == 16, WidthAgainAt16);
ZN_STATIC_ASSERT(offsetof(ZnImageHeader, bitsPerPixel) == 24, BitsPerPixelAt24);
ZN_STATIC_ASSERT(offsetof(ZnImageHeader, reserved40) == 40, ReservedTailAt40);
ZN_STATIC_ASSERT(offsetof(HostStream, read) == 1 * sizeof(void*), ReadIsTheSecondMember);
ZN_STATIC_ASSERT(offsetof(HostStream, seek) == 3 * sizeof(void*), SeekIsTheFourthMember);
ZN_STATIC_ASSERT(offsetof(HostStream, tell) == 4 * sizeof(void*), TellIsTheFifthMember);

/* Save-point blocks cross the boundary as byte images of these sizes (ZnGetInfo 1 and 11). */
#define ZN_SAVE_BLOCK_SIZE 20
#define ZN_SECTION_BLOCK_SIZE 544

/* ---- The module's routines -------------------------------------------------------------- */

/* The per-document record; the host holds only its address. */
typedef struct ZnProcRecord ZnProcRecord;

/* Clears the record's stream state (releasing a row buffer an earlier stream left), reads the
 * type byte where the stream stands, seeks to 0 and reads the header a byte at a time; leaves
 * the stream just after the header. Refuses (ZN_STATUS_BAD_FORMAT) a type other than 0, an
 * empty file, a cut header and an integer longer than four bytes, and leaves `fileInfo`
 * untouched; ZN_STATUS_OK fills its 24 bytes and no other. `fileInfo` is never null (the checked
 * build refuses a null one). A width or height of 0 or above 65,535 is accepted here and refused
 * by ZnStreamSection. `unused1` and `unused2` are not looked at: pass 0. Calls no output
 * routine. */
typedef ZnStatus(ZN_CALL* ZnStreamOpenFn)(HostStream* stream, uint32_t unused1, uint32_t unused2,
                                          ZnFileInfo* fileInfo, ZnProcRecord* record);
/* After an accepted open: seeks to 0, then to 2, reads width and height, allocates the row
 * buffer (ZN_STATUS_NO_MEMORY when that fails) and makes the six section calls; leaves the
 * stream at the first row. Refuses (ZN_STATUS_BAD_FORMAT, no allocation, no output call) a
 * width or height of 0 or above 65,535, a header that no longer reads whole, and a record whose
 * last open was refused or never made. The seek to 0 comes first, even when it then refuses. */
typedef ZnStatus(ZN_CALL* ZnStreamSectionFn)(HostStream* stream, ZnProcRecord* record);
/* Reads rows from where the stream stands and hands each to OutRow, then OutUnitEnd: EndOfRow
 * after every row but the last (an answer whose low 16 bits are 1 makes it return, the stream
 * at the next row's first byte), EndOfDocument after the last; no section call, after a restore
 * neither. Answers ZN_STATUS_OK. Until the
 * last row has gone, every call delivers at least one row; a call after that delivers none and
 * only reports EndOfDocument again. ZN_STATUS_BAD_FORMAT, with no call at all, when there is no
 * row buffer (before set-up, after close) or a restored section block asks for rows of no bytes
 * or longer than the buffer holds. */
typedef ZnStatus(ZN_CALL* ZnStreamReadFn)(HostStream* stream, ZnProcRecord* record);
/* Asks the stream for its position and keeps it in the record's save block, which ZnGetData
 * copies out. Answers ZN_STATUS_OK (a failed tell keeps 0xFFFFFFFF). */
typedef ZnStatus(ZN_CALL* ZnStreamTellFn)(HostStream* stream, ZnProcRecord* record);
/* Seeks the stream to the position in the record's save block (as ZnSetData restored it, which
 * must have happened since the record's last ZnStreamOpen or ZnStreamSection). Answers
 * ZN_STATUS_OK, or ZN_STATUS_SEEK_FAILED when the host's seek fails. */
typedef ZnStatus(ZN_CALL* ZnStreamSeekFn)(HostStream* stream, ZnProcRecord* record);
/* Writes the answer to `query` (its low 16 bits; ZN_INFO_*) to `answer`, in the width given
 * beside each query, and answers 1; any other query answers 0 and writes nothing. Needs no
 * record; may be called at any time, on any thread. */
typedef int32_t(ZN_CALL* ZnGetInfoFn)(void* answer, uint32_t query);
/* Copy the record's ZN_SAVE_BLOCK_SIZE-byte save block (stream position and rows delivered) out
 * to, or back in from, the host's buffer. The block is a byte image: keep it, do not interpret
 * it. A save block belongs with the section block taken at the same time. */
typedef void(ZN_CALL* ZnGetDataFn)(void* destination, ZnProcRecord* record);
typedef void(ZN_CALL* ZnSetDataFn)(const void* source, ZnProcRecord* record);
/* Points every output slot of the record at the no-op routine; call it once, right after
 * ZnAllocProc. `value` is the host's own, which the module gives no meaning and stores
 * unchanged in `*destination`, a uint32_t of the host's (never null): a host with no use for
 * it passes 0 and the address of a scratch word. */
typedef void(ZN_CALL* ZnLocalUpFn)(uint32_t value, uint32_t* destination, ZnProcRecord* record);
/* The same hand-back before ZnFreeProc: stores `value` in `*destination` (never null) and does
 * nothing else; touches no record. */
typedef void(ZN_CALL* ZnLocalDownFn)(uint32_t value, uint32_t* destination);
/* A new zero-filled record, or null when memory is short. */
typedef ZnProcRecord*(ZN_CALL* ZnAllocProcFn)(void);
/* Frees the record, and a row buffer it still holds. The record is gone afterwards. */
typedef void(ZN_CALL* ZnFreeProcFn)(ZnProcRecord* record);
/* Stores the two user values passed back to every output routine; allowed again between any
 * two stream calls, the later output calls then carrying the new values. */
typedef void(ZN_CALL* ZnSetUserFn)(ZnUserValue first, ZnUserValue second, ZnProcRecord* record);
/* Installs `routine` (cast to ZnRoutine) as output routine `id` (its low 16 bits, 1 to 114) and
 * answers the routine that now stands there: the no-op routine when `routine` is null. An id out
 * of range installs nothing and answers `routine` (or the no-op routine) all the same. */
typedef ZnRoutine(ZN_CALL* ZnSetSoRtnFn)(uint32_t id, ZnRoutine routine, ZnProcRecord* record);
/* Releases the row buffer; answers ZN_STATUS_OK. Always allowed: after a refused open or
 * set-up, twice, or never (ZnStreamOpen and ZnFreeProc release a buffer left behind). Save
 * points the host keeps survive it, but reading needs a new open and set-up. `stream` is not
 * used: null will do. */
typedef ZnStatus(ZN_CALL* ZnStreamCloseFn)(HostStream* stream, ZnProcRecord* record);
/* Copy the record's ZN_SECTION_BLOCK_SIZE-byte section block (the image's geometry) out or back
 * in, as ZnGetData and ZnSetData do for the save block. */
typedef void(ZN_CALL* ZnGetSectionDataFn)(void* destination, ZnProcRecord* record);
typedef void(ZN_CALL* ZnSetSectionDataFn)(const void* source, ZnProcRecord* record);
/* The no-op routine accepts any arguments (the caller cleans the stack) and answers 0. It stands
 * in every output slot the host has not filled. */
typedef uint32_t(ZN_CALL* ZnNoOpFn)(void);

/* Table versions: below 19 the host's table has 18 slots, 19 to 21 has 19, 22 and above 22.
 * A host with a whole ZnRoutineTable passes ZN_TABLE_VERSION_FULL. */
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

ZN_STATIC_ASSERT(sizeof(ZnRoutineTable) == 22 * sizeof(void*), TableHas22SlotsWithoutGaps);
ZN_STATIC_ASSERT(offsetof(ZnRoutineTable, streamClose) == 14 * sizeof(void*), CloseAt14);
ZN_STATIC_ASSERT(offsetof(ZnRoutineTable, doSpecial) == 17 * sizeof(void*), NoOpAt17);
ZN_STATIC_ASSERT(offsetof(ZnRoutineTable, readRecord) == 18 * sizeof(void*), NoOpAt18);
ZN_STATIC_ASSERT(offsetof(ZnRoutineTable, reserved) == 19 * sizeof(void*), NullsAt19To21);

/* Writes slots 0-17, slot 18 for version 19 and above, nulls in 19-21 for version 22 and above,
 * nothing else. Only the low 16 bits of `version` count. Answers `table`. */
typedef ZnRoutineTable*(ZN_CALL* ZnGetRtnsFn)(ZnRoutineTable* table, uint32_t version);

/* The exported names, for hosts that link or look them up one by one. */
#if defined(ZN_BUILDING_MODULE) && !defined(_WIN32)
#define ZN_API __attribute__((visibility("default")))
#elif defined(ZN_BUILDING_MODULE)
#define ZN_API /* the Windows module exports through its .def file */
#elif defined(_WIN32)
#define ZN_API __declspec(dllimport)
#else
#define ZN_API /* a host elsewhere links the names as they are */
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

/* ---- Information queries ---------------------------------------------------------------- */

/* ZnGetInfo queries, each with the answer it writes. The HOST_VALUE queries answer fixed
 * values that carry no meaning for a host: the module uses none of them, and a host need not
 * ask. Query 2 answers the size of the record's stream state, which ZnStreamOpen clears. */
#define ZN_INFO_SAVE_BLOCK_SIZE 1     /* uint16_t: ZN_SAVE_BLOCK_SIZE */
#define ZN_INFO_FILTER_DATA_SIZE 2    /* uint16_t: 600 */
#define ZN_INFO_HOST_VALUE_3 3        /* uint16_t: 0 */
#define ZN_INFO_HOST_VALUE_4 4        /* uint16_t: 400 */
#define ZN_INFO_HOST_VALUE_5 5        /* uint16_t: 440 */
#define ZN_INFO_FORMAT_COUNT 6        /* uint16_t: 1, the formats the module reads */
#define ZN_INFO_FORMAT_IDS 7          /* uint16_t per format: ZN_FORMAT_ID_WBMP */
#define ZN_INFO_BUILD_DATE 8          /* 12 bytes: "Mmm dd yyyy" and NUL */
#define ZN_INFO_BUILD_TIME 9          /* 9 bytes: "hh:mm:ss" and NUL */
#define ZN_INFO_HOST_VALUE_10 10      /* uint16_t: 0 */
#define ZN_INFO_SECTION_BLOCK_SIZE 11 /* uint16_t: ZN_SECTION_BLOCK_SIZE */
#define ZN_INFO_HOST_VALUE_12 12      /* uint32_t: 0x12345678 */
#define ZN_INFO_HOST_VALUE_13 13      /* uint32_t: 0 */
#define ZN_FORMAT_ID_WBMP 0x0643u

#ifdef __cplusplus
}
#endif

#endif /* ZNWBMP_HOST_ZN_FILTER_H */
