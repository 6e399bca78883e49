// The checked build's registry of live records and its breach report. Compiled into every build
// of the module; it holds code only with ZN_CHECKED, so the shipped module keeps no global state
// and does no I/O.
#include "host_checks.h"

#ifdef ZN_CHECKED

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "proc_record.h"

namespace {

constexpr const char* kRoutineNames[] = {
    "ZnStreamOpen",  "ZnStreamSection", "ZnStreamRead", "ZnStreamTell",     "ZnStreamSeek",
    "ZnStreamClose", "ZnGetData",       "ZnSetData",    "ZnGetSectionData", "ZnSetSectionData",
    "ZnLocalUp",     "ZnSetUser",       "ZnSetSoRtn",   "ZnFreeProc"};

bool IsStreamRoutine(ZnOrderCall routine) {
  return ZnOrderRowOf(routine)->streamRoutine != 0;
}

struct LiveRecord {
  const ZnProcRecord* record;
  bool outputsSetUp;
  bool saveRestored;  // the table's save-point mark: ZnSetData since the last open or set-up
  int running;        // a ZnOrderCall + 1 while a stream routine runs on the record, else 0
};

constexpr std::size_t kMaxLiveRecords = 16384;

// A spin lock around a fixed table: no allocation, and nothing of the C++ runtime's exception
// support, so the checked build needs no more than the shipped one.
struct Registry {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  LiveRecord records[kMaxLiveRecords] = {};
};

constinit Registry registry;

class RegistryLock {
 public:
  RegistryLock() {
    while (registry.busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~RegistryLock() { registry.busy.clear(std::memory_order_release); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
};

LiveRecord* Find(const ZnProcRecord* record) {
  if (record == nullptr) return nullptr;
  for (LiveRecord& live : registry.records)
    if (live.record == record) return &live;
  return nullptr;
}

void Breach(ZnOrderCall routine, const char* rule) {
  std::fprintf(stderr, "znwbmp: %s: %s\n", kRoutineNames[static_cast<int>(routine)], rule);
  std::fflush(stderr);
  const char* abortSetting = std::getenv("ZNWBMP_CHECKED_ABORT");
  if (abortSetting != nullptr && std::strcmp(abortSetting, "1") == 0) std::abort();
}

// Why the call breaks the contract, or null when it does not. Called with the registry locked.
const char* BrokenRule(ZnOrderCall routine, const ZnProcRecord* record, LiveRecord* live,
                       const ZnFileInfo* fileInfo) {
  if (live == nullptr)
    return "the record is not live (freed by ZnFreeProc, or never answered by ZnAllocProc)";
  if (live->running != 0) {
    static constexpr const char* kWhileRunning[] = {
        "called while ZnStreamOpen runs on the same record (from a stream routine)",
        "called while ZnStreamSection runs on the same record (from an output or stream routine)",
        "called while ZnStreamRead runs on the same record (from an output or stream routine)",
        "called while ZnStreamTell runs on the same record (from a stream routine)",
        "called while ZnStreamSeek runs on the same record (from a stream routine)",
        "called while ZnStreamClose runs on the same record"};
    return kWhileRunning[live->running - 1];
  }
  // The order's rules come from zn_order.h's table; only the texts are the checked build's.
  static constexpr const char* kOrderRule[] = {
      nullptr, "the record's output routines were never set up (ZnLocalUp not called)",
      "no section is set up on the record (ZnStreamSection has not answered StatusOk since "
      "the last ZnStreamOpen or ZnStreamClose)",
      "no ZnSetData since the last ZnStreamOpen or ZnStreamSection (the seek would go to "
      "where set-up left the save block, the header's width, and rows would be read from "
      "there)"};
  const ZnOrderRule broken =
      ZnOrderBroken(record->data.state, routine, live->outputsSetUp, live->saveRestored);
  if (broken != ZN_RULE_NONE) return kOrderRule[broken];
  if (routine == ZN_ORDER_STREAM_OPEN && fileInfo == nullptr)
    return "fileInfo is null (pass the address of a ZnFileInfo, which an accepted open fills)";
  return nullptr;
}

// The open's last check, made once the registry is unlocked, as it calls the host: the stream
// stands at its start. Only the host's tell can say where it stands, so a stream without a
// tell, or whose tell fails, is taken as placed right. Writes the rule to `rule` and answers
// true on a breach.
bool OpenedAwayFromTheStart(HostStream* stream, char (&rule)[160]) {
  if (stream == nullptr || stream->tell == nullptr) return false;
  uint32_t position = 0;
  if (stream->tell(stream, &position) != 0 || position == 0) return false;
  std::snprintf(rule, sizeof rule,
                "the stream stands at %u, not at its start (place it at 0 before ZnStreamOpen, "
                "which reads the type byte where the stream stands)",
                static_cast<unsigned>(position));
  return true;
}

// What an allowed call changes in the registry's view of the record.
void Note(ZnOrderCall routine, LiveRecord* live) {
  live->saveRestored = ZnOrderMarkedAfter(live->saveRestored, routine) != 0;
}

}  // namespace

HostCheck::HostCheck(ZnOrderCall routine, const ZnProcRecord* record, HostStream* stream,
                     const ZnFileInfo* fileInfo)
    : record_(record) {
  const char* rule = nullptr;
  {
    RegistryLock lock;
    LiveRecord* live = Find(record);
    rule = BrokenRule(routine, record, live, fileInfo);
    if (rule == nullptr && IsStreamRoutine(routine)) {
      live->running = static_cast<int>(routine) + 1;
      marked_ = true;
    }
  }
  // The running mark stands while the host's tell runs: a call back into the module for this
  // record is named as one made while ZnStreamOpen runs.
  char openRule[160];
  if (rule == nullptr && routine == ZN_ORDER_STREAM_OPEN &&
      OpenedAwayFromTheStart(stream, openRule))
    rule = openRule;
  allowed_ = rule == nullptr;
  if (!allowed_) {
    Breach(routine, rule);
  } else {
    RegistryLock lock;
    if (LiveRecord* live = Find(record)) Note(routine, live);
  }
}

HostCheck::~HostCheck() {
  if (!marked_) return;
  RegistryLock lock;
  if (LiveRecord* live = Find(record_)) live->running = 0;
}

bool RegisterRecord(const ZnProcRecord* record) {
  {
    RegistryLock lock;
    for (LiveRecord& live : registry.records)
      if (live.record == nullptr) {
        live = {record, false, false, 0};
        return true;
      }
  }
  std::fprintf(stderr,
               "znwbmp: ZnAllocProc: the checked build tracks at most %zu records at once\n",
               kMaxLiveRecords);
  return false;
}

void MarkOutputsSetUp(const ZnProcRecord* record) {
  RegistryLock lock;
  if (LiveRecord* live = Find(record)) live->outputsSetUp = true;
}

void UnregisterRecord(const ZnProcRecord* record) {
  RegistryLock lock;
  if (LiveRecord* live = Find(record)) *live = {};
}

#endif
