/*
 * znwbmp calling order: the state a record's document is in and the one table of what each
 * call does in each state. The module keeps the state in its record and runs by this table, the
 * checked build names the rule a call breaks from it, and the project's hosts follow their own
 * calls with it; a host of yours may do the same.
 *
 * Plain C: compiles as C99 (clean under -std=c99 -pedantic) and as C++11 or later. Static inline
 * functions only, so there is nothing to link; none allocates, keeps state or does I/O. It needs
 * zn_filter.h alone.
 *
 * ---- The states ----
 *   UNOPENED  no stream accepted: a new record, or its last ZnStreamOpen refused
 *   OPENED    the last ZnStreamOpen accepted the stream; no section set up (none yet, the last
 *             set-up refused, or ZnStreamClose released it)
 *   SET_UP    ZnStreamSection answered ZN_STATUS_OK: the record holds its row buffer
 *
 * ---- The table ----
 * A row per call, a column per state it is made in. "A/B": the routine runs and leaves the
 * record in A when it answers ZN_STATUS_OK, in B otherwise; a single state: it runs and leaves
 * the record there whatever it answers; "-": it runs and keeps the state; "refuses": it answers
 * ZN_STATUS_BAD_FORMAT with no output call and keeps the state; "breach: section": the same, and
 * the checked build writes its line for ZN_RULE_NO_SECTION. In every state, the checked build
 * refuses the calls marked "needed" on a record ZnLocalUp has not set up (ZN_RULE_NO_LOCAL_UP),
 * and a ZnStreamSeek without the save point's mark (ZN_RULE_NO_SET_DATA), which ZnSetData sets
 * and an open or set-up, whatever it answers, takes away:
 *
 *   call              UNOPENED         OPENED           SET_UP           LocalUp  save point
 *   ZnStreamOpen      OPENED/UNOPENED  OPENED/UNOPENED  OPENED/UNOPENED  needed   forgets
 *   ZnStreamSection   refuses (a)      SET_UP/OPENED    SET_UP/OPENED    needed   forgets
 *   ZnStreamRead      breach: section  breach: section  SET_UP           needed
 *   ZnStreamTell      -                -                -                needed
 *   ZnStreamSeek      -                -                -                needed   needs it
 *   ZnStreamClose     -                -                OPENED           needed
 *   ZnGetData         -                -                -
 *   ZnSetData         -                -                -                         marks
 *   ZnGetSectionData  -                -                -
 *   ZnSetSectionData  -                -                -
 *   ZnLocalUp         -                -                -
 *   ZnSetUser         -                -                -
 *   ZnSetSoRtn        -                -                -
 *   ZnFreeProc        -                -                -
 *
 * (a) after its seek to 0, which comes first in every state. After ZnFreeProc the record is
 * gone. ZnGetRtns, ZnAllocProc (a record in UNOPENED), ZnLocalDown and ZnGetInfo take no record
 * and have no row. Save points are taken and restored in SET_UP (zn_filter.h, "Save points"):
 * in the other states the module copies the blocks all the same, but a read there refuses.
 * Within SET_UP, the document has ended when the save block's row count reaches the height; a
 * read then delivers no row and only reports ZN_END_OF_DOCUMENT again, and a restored save
 * point counts again from its row.
 */
#ifndef ZNWBMP_HOST_ZN_ORDER_H
#define ZNWBMP_HOST_ZN_ORDER_H

#include "zn_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZnDocumentState {
  ZN_DOCUMENT_UNOPENED = 0, /* what a zero-filled record holds */
  ZN_DOCUMENT_OPENED = 1,
  ZN_DOCUMENT_SET_UP = 2
} ZnDocumentState;
#define ZN_DOCUMENT_STATES 3

/* The routines that take a record, in the table's order. */
typedef enum ZnOrderCall {
  ZN_ORDER_STREAM_OPEN,
  ZN_ORDER_STREAM_SECTION,
  ZN_ORDER_STREAM_READ,
  ZN_ORDER_STREAM_TELL,
  ZN_ORDER_STREAM_SEEK,
  ZN_ORDER_STREAM_CLOSE,
  ZN_ORDER_GET_DATA,
  ZN_ORDER_SET_DATA,
  ZN_ORDER_GET_SECTION_DATA,
  ZN_ORDER_SET_SECTION_DATA,
  ZN_ORDER_LOCAL_UP,
  ZN_ORDER_SET_USER,
  ZN_ORDER_SET_SO_RTN,
  ZN_ORDER_FREE_PROC
} ZnOrderCall;
#define ZN_ORDER_CALLS 14

/* The rules of the order a call can break, as the checked build names them. */
typedef enum ZnOrderRule {
  ZN_RULE_NONE,
  ZN_RULE_NO_LOCAL_UP, /* a stream routine on a record ZnLocalUp has not set up */
  ZN_RULE_NO_SECTION,  /* ZnStreamRead outside SET_UP */
  ZN_RULE_NO_SET_DATA  /* ZnStreamSeek with no ZnSetData since the last open or set-up */
} ZnOrderRule;

/* What a call does to the save point's mark. */
typedef enum ZnSavePointUse {
  ZN_SAVE_POINT_UNUSED,
  ZN_SAVE_POINT_FORGETS, /* ZnStreamOpen, ZnStreamSection: the mark goes */
  ZN_SAVE_POINT_MARKS,   /* ZnSetData */
  ZN_SAVE_POINT_NEEDS    /* ZnStreamSeek: ZN_RULE_NO_SET_DATA without the mark */
} ZnSavePointUse;

/* One call in one state. */
typedef struct ZnOrderStep {
  uint8_t runs;      /* 1: the routine does its work; 0: it refuses (ZN_STATUS_BAD_FORMAT) */
  uint8_t rule;      /* ZnOrderRule: the breach when the routine refuses, else ZN_RULE_NONE */
  uint8_t afterOk;   /* ZnDocumentState after ZN_STATUS_OK (or after a routine with no status) */
  uint8_t afterElse; /* ZnDocumentState after any other answer */
} ZnOrderStep;

/* One row of the table above. */
typedef struct ZnOrderRow {
  ZnOrderStep in[ZN_DOCUMENT_STATES]; /* indexed by ZnDocumentState */
  uint8_t streamRoutine;              /* 1: ZN_RULE_NO_LOCAL_UP applies */
  uint8_t savePoint;                  /* ZnSavePointUse */
} ZnOrderRow;

/* The table above as data, a row per ZnOrderCall. */
static inline const ZnOrderRow* ZnOrderRowOf(ZnOrderCall call) {
#define ZN_KEEP(state) \
  { 1, ZN_RULE_NONE, state, state }
#define ZN_RUNS(ok, other) \
  { 1, ZN_RULE_NONE, ok, other }
#define ZN_REFUSES(state, rule) \
  { 0, rule, state, state }
#define ZN_ANY \
  { ZN_KEEP(ZN_DOCUMENT_UNOPENED), ZN_KEEP(ZN_DOCUMENT_OPENED), ZN_KEEP(ZN_DOCUMENT_SET_UP) }
  static const ZnOrderRow rows[ZN_ORDER_CALLS] = {
      /* ZnStreamOpen */
      {{ZN_RUNS(ZN_DOCUMENT_OPENED, ZN_DOCUMENT_UNOPENED),
        ZN_RUNS(ZN_DOCUMENT_OPENED, ZN_DOCUMENT_UNOPENED),
        ZN_RUNS(ZN_DOCUMENT_OPENED, ZN_DOCUMENT_UNOPENED)},
       1,
       ZN_SAVE_POINT_FORGETS},
      /* ZnStreamSection */
      {{ZN_REFUSES(ZN_DOCUMENT_UNOPENED, ZN_RULE_NONE),
        ZN_RUNS(ZN_DOCUMENT_SET_UP, ZN_DOCUMENT_OPENED),
        ZN_RUNS(ZN_DOCUMENT_SET_UP, ZN_DOCUMENT_OPENED)},
       1,
       ZN_SAVE_POINT_FORGETS},
      /* ZnStreamRead */
      {{ZN_REFUSES(ZN_DOCUMENT_UNOPENED, ZN_RULE_NO_SECTION),
        ZN_REFUSES(ZN_DOCUMENT_OPENED, ZN_RULE_NO_SECTION), ZN_KEEP(ZN_DOCUMENT_SET_UP)},
       1,
       ZN_SAVE_POINT_UNUSED},
      /* ZnStreamTell */ {ZN_ANY, 1, ZN_SAVE_POINT_UNUSED},
      /* ZnStreamSeek */ {ZN_ANY, 1, ZN_SAVE_POINT_NEEDS},
      /* ZnStreamClose */
      {{ZN_KEEP(ZN_DOCUMENT_UNOPENED), ZN_KEEP(ZN_DOCUMENT_OPENED),
        ZN_RUNS(ZN_DOCUMENT_OPENED, ZN_DOCUMENT_OPENED)},
       1,
       ZN_SAVE_POINT_UNUSED},
      /* ZnGetData */ {ZN_ANY, 0, ZN_SAVE_POINT_UNUSED},
      /* ZnSetData */ {ZN_ANY, 0, ZN_SAVE_POINT_MARKS},
      /* ZnGetSectionData */ {ZN_ANY, 0, ZN_SAVE_POINT_UNUSED},
      /* ZnSetSectionData */ {ZN_ANY, 0, ZN_SAVE_POINT_UNUSED},
      /* ZnLocalUp */ {ZN_ANY, 0, ZN_SAVE_POINT_UNUSED},
      /* ZnSetUser */ {ZN_ANY, 0, ZN_SAVE_POINT_UNUSED},
      /* ZnSetSoRtn */ {ZN_ANY, 0, ZN_SAVE_POINT_UNUSED},
      /* ZnFreeProc */ {ZN_ANY, 0, ZN_SAVE_POINT_UNUSED}};
#undef ZN_ANY
#undef ZN_REFUSES
#undef ZN_RUNS
#undef ZN_KEEP
  return &rows[call];
}

/* `call` in `state`. A value that is no state (a record written over) counts as UNOPENED (0), the
 * state of a record that holds no stream. */
static inline ZnOrderStep ZnOrderStepOf(uint8_t state, ZnOrderCall call) {
  return ZnOrderRowOf(call)->in[state < ZN_DOCUMENT_STATES ? state : 0];
}

/* Whether the routine does its work in `state` (else it answers ZN_STATUS_BAD_FORMAT). */
static inline int ZnOrderRuns(uint8_t state, ZnOrderCall call) {
  return ZnOrderStepOf(state, call).runs;
}

/* The state after `call` in `state` answered `answer`. */
static inline ZnDocumentState ZnOrderNext(uint8_t state, ZnOrderCall call, ZnStatus answer) {
  const ZnOrderStep step = ZnOrderStepOf(state, call);
  return (ZnDocumentState)(answer == ZN_STATUS_OK ? step.afterOk : step.afterElse);
}

/* The rule `call` breaks in `state`, ZN_RULE_NONE when it keeps the order; `localUp` says
 * whether ZnLocalUp has set the record up, `marked` whether a ZnSetData came since the last
 * open or set-up. */
static inline ZnOrderRule ZnOrderBroken(uint8_t state, ZnOrderCall call, int localUp, int marked) {
  const ZnOrderRow* row = ZnOrderRowOf(call);
  if (row->streamRoutine && !localUp) return ZN_RULE_NO_LOCAL_UP;
  if (ZnOrderStepOf(state, call).rule != ZN_RULE_NONE)
    return (ZnOrderRule)ZnOrderStepOf(state, call).rule;
  if (row->savePoint == ZN_SAVE_POINT_NEEDS && !marked) return ZN_RULE_NO_SET_DATA;
  return ZN_RULE_NONE;
}

/* The save point's mark after `call`, whatever it answers. */
static inline int ZnOrderMarkedAfter(int marked, ZnOrderCall call) {
  switch (ZnOrderRowOf(call)->savePoint) {
    case ZN_SAVE_POINT_FORGETS: return 0;
    case ZN_SAVE_POINT_MARKS: return 1;
    default: return marked;
  }
}

#ifdef __cplusplus
}
#endif

#endif /* ZNWBMP_HOST_ZN_ORDER_H */
