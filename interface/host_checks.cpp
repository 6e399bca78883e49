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

bool IsStreamRoutine(CheckedRoutine routine) {
  return routine <= CheckedRoutine::StreamClose;
}

struct LiveRecord {
  const ZnProcRecord* record;
  bool outputsSetUp;
  int running;  // a CheckedRoutine + 1 while a stream routine runs on the record, else 0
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

void Breach(CheckedRoutine routine, const char* rule) {
  std::fprintf(stderr, "znwbmp: %s: %s\n", kRoutineNames[static_cast<int>(routine)], rule);
  std::fflush(stderr);
  const char* abortSetting = std::getenv("ZNWBMP_CHECKED_ABORT");
  if (abortSetting != nullptr && std::strcmp(abortSetting, "1") == 0) std::abort();
}

// Why the call breaks the contract, or null when it does not. Called with the registry locked.
const char* BrokenRule(CheckedRoutine routine, const ZnProcRecord* record, LiveRecord* live) {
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
  if (IsStreamRoutine(routine) && !live->outputsSetUp)
    return "the record's output routines were never set up (ZnLocalUp not called)";
  if (routine == CheckedRoutine::StreamRead && record->data.rowBuffer == nullptr)
    return "no section is set up on the record (ZnStreamSection has not answered StatusOk since "
           "the last ZnStreamOpen or ZnStreamClose)";
  return nullptr;
}

}  // namespace

HostCheck::HostCheck(CheckedRoutine routine, const ZnProcRecord* record) : record_(record) {
  const char* rule = nullptr;
  {
    RegistryLock lock;
    LiveRecord* live = Find(record);
    rule = BrokenRule(routine, record, live);
    if (rule == nullptr && IsStreamRoutine(routine)) {
      live->running = static_cast<int>(routine) + 1;
      marked_ = true;
    }
  }
  allowed_ = rule == nullptr;
  if (!allowed_) Breach(routine, rule);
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
        live = {record, false, 0};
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
