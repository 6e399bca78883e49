// Counting, fault-injecting global memory for the probe module. State is process-wide because the
// tests drive it from outside the module; the shipped module never contains this file.
#include <atomic>
#include <map>
#include <mutex>

#include "global_memory.h"
#include "memory_probe_control.h"

#undef GlobalAlloc
#undef GlobalLock
#undef GlobalUnlock
#undef GlobalFree

#if defined(_WIN32)
#define ZN_PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define ZN_PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct LockedRange {
  const unsigned char* begin;
  std::size_t bytes;
};

// The counters are atomics and can be read without the mutex; the two maps are touched only while
// it is held.
struct ProbeState {
  std::atomic<uint32_t> allocations{0};
  std::atomic<uint32_t> failAt{0};  // 0: no fault planned
  std::atomic<uint32_t> failFromThenOn{0};
  std::atomic<uint32_t> liveBlocks{0};
  std::atomic<int32_t> lockBalance{0};
  std::mutex mutex;
  // Requested sizes by handle, kept because GlobalLock returns an address without a length.
  std::map<HGLOBAL, std::size_t> sizes;
  std::map<HGLOBAL, LockedRange> locked;
};

ProbeState& State() {
  static ProbeState state;
  return state;
}

bool AllocationShouldFail(ProbeState& state) {
  // The increment and the read are one atomic step, so concurrent callers get distinct numbers,
  // starting at 1. Requests that are made to fail use up a number too.
  uint32_t number = ++state.allocations;
  uint32_t failAt = state.failAt.load();
  if (failAt == 0 || number < failAt) return false;
  return number == failAt || state.failFromThenOn.load() != 0;
}

}  // namespace

HGLOBAL ProbeGlobalAlloc(UINT flags, SIZE_T bytes) {
  ProbeState& state = State();
  if (AllocationShouldFail(state)) return nullptr;
  HGLOBAL block = GlobalAlloc(flags, bytes);
  if (block != nullptr) {
    ++state.liveBlocks;
    std::lock_guard lock(state.mutex);
    state.sizes[block] = bytes;
  }
  return block;
}

LPVOID ProbeGlobalLock(HGLOBAL block) {
  ProbeState& state = State();
  LPVOID address = GlobalLock(block);
  if (address != nullptr) {
    ++state.lockBalance;
    std::lock_guard lock(state.mutex);
    // Locking a block again overwrites its entry, so a block has at most one range however many
    // locks it holds.
    state.locked[block] = {static_cast<const unsigned char*>(address), state.sizes[block]};
  }
  return address;
}

BOOL ProbeGlobalUnlock(HGLOBAL block) {
  ProbeState& state = State();
  BOOL stillLocked = GlobalUnlock(block);
  --state.lockBalance;
  // A nonzero answer means other locks remain, so the range stays listed until the last one goes.
  if (!stillLocked) {
    std::lock_guard lock(state.mutex);
    state.locked.erase(block);
  }
  return stillLocked;
}

HGLOBAL ProbeGlobalFree(HGLOBAL block) {
  ProbeState& state = State();
  if (block != nullptr) {
    --state.liveBlocks;
    // The entries go before the block is freed: afterwards another thread could be given the same
    // handle, and its new entries would be erased.
    std::lock_guard lock(state.mutex);
    state.sizes.erase(block);
    state.locked.erase(block);
  }
  return GlobalFree(block);
}

ZN_PROBE_EXPORT void ZnProbeFailAllocation(uint32_t nth, uint32_t fromThenOn) {
  ProbeState& state = State();
  // Set before failAt, so an allocation that sees the new failAt also sees its mode.
  state.failFromThenOn = fromThenOn;
  // The relative count becomes an absolute request number: after 5 requests, nth 2 stores 7, so
  // the sixth passes and the seventh fails.
  state.failAt = nth == 0 ? 0 : state.allocations.load() + nth;
}

ZN_PROBE_EXPORT uint32_t ZnProbeLiveBlocks(void) {
  return State().liveBlocks.load();
}

ZN_PROBE_EXPORT int32_t ZnProbeLockBalance(void) {
  return State().lockBalance.load();
}

ZN_PROBE_EXPORT uint32_t ZnProbeAllocationCount(void) {
  return State().allocations.load();
}

ZN_PROBE_EXPORT uint32_t ZnProbeInsideLockedBlock(const void* address, size_t bytes) {
  ProbeState& state = State();
  const auto* begin = static_cast<const unsigned char*>(address);
  std::lock_guard lock(state.mutex);
  for (const auto& [handle, range] : state.locked) {
    // Checking bytes against the range first keeps the subtraction from wrapping. For 20 bytes in
    // a 100-byte block, offset 80 passes and 81 does not.
    if (begin >= range.begin && bytes <= range.bytes &&
        static_cast<std::size_t>(begin - range.begin) <= range.bytes - bytes)
      return 1;
  }
  return 0;
}
