// Counting, fault-injecting global memory for the probe module. State is process-wide because the
// tests drive it from outside the module; the shipped module never contains this file.
#include <atomic>
#include <cstring>

#include "global_memory.h"
#include "znwbmp/zn_probe.h"

#if defined(_WIN32)
#define ZN_PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define ZN_PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// A fixed table rather than a node container: the probe, like the module, needs nothing beyond
// the C library, so it leaves no runtime allocations behind when a host unloads it.
constexpr std::size_t kMaxTrackedBlocks = 4096;
// What a block allocated without GMEM_ZEROINIT holds at first: never zero, so that a reader of
// uncleared bytes cannot pass by luck.
constexpr unsigned char kPoison = 0xA5;

struct TrackedBlock {
  HGLOBAL handle;
  std::size_t bytes;
  const unsigned char* lockedAt;  // null while unlocked
};

struct ProbeState {
  std::atomic<uint32_t> allocations{0};
  std::atomic<uint32_t> failAt{0};  // 0: no fault planned
  std::atomic<uint32_t> failFromThenOn{0};
  std::atomic<uint32_t> liveBlocks{0};
  std::atomic<int32_t> lockBalance{0};
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  TrackedBlock blocks[kMaxTrackedBlocks] = {};
};

constinit ProbeState probeState;

// A spin lock: std::mutex would bring the C++ runtime's exception support with it.
class TableLock {
 public:
  explicit TableLock(ProbeState& state) : busy_(state.busy) {
    while (busy_.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~TableLock() { busy_.clear(std::memory_order_release); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  std::atomic_flag& busy_;
};

ProbeState& State() {
  return probeState;
}

TrackedBlock* Find(ProbeState& state, HGLOBAL handle) {
  for (TrackedBlock& block : state.blocks)
    if (block.handle == handle) return &block;
  return nullptr;
}

bool AllocationShouldFail(ProbeState& state) {
  uint32_t number = ++state.allocations;
  uint32_t failAt = state.failAt.load();
  if (failAt == 0 || number < failAt) return false;
  return number == failAt || state.failFromThenOn.load() != 0;
}

}  // namespace

namespace platform {

HGLOBAL BlockAlloc(UINT flags, SIZE_T bytes) {
  ProbeState& state = State();
  if (AllocationShouldFail(state)) return nullptr;
  HGLOBAL block = GlobalAlloc(flags, bytes);
  if (block != nullptr && (flags & GMEM_ZEROINIT) == 0 && bytes != 0) {
    std::memset(GlobalLock(block), kPoison, bytes);
    GlobalUnlock(block);
  }
  if (block != nullptr) {
    ++state.liveBlocks;
    TableLock lock(state);
    if (TrackedBlock* free = Find(state, nullptr)) *free = {block, bytes, nullptr};
  }
  return block;
}

LPVOID BlockLock(HGLOBAL block) {
  ProbeState& state = State();
  LPVOID address = GlobalLock(block);
  if (address != nullptr) {
    ++state.lockBalance;
    TableLock lock(state);
    if (TrackedBlock* tracked = Find(state, block))
      tracked->lockedAt = static_cast<const unsigned char*>(address);
  }
  return address;
}

BOOL BlockUnlock(HGLOBAL block) {
  ProbeState& state = State();
  BOOL stillLocked = GlobalUnlock(block);
  --state.lockBalance;
  if (!stillLocked) {
    TableLock lock(state);
    if (TrackedBlock* tracked = Find(state, block)) tracked->lockedAt = nullptr;
  }
  return stillLocked;
}

HGLOBAL BlockFree(HGLOBAL block) {
  ProbeState& state = State();
  if (block != nullptr) {
    --state.liveBlocks;
    TableLock lock(state);
    if (TrackedBlock* tracked = Find(state, block)) *tracked = {};
  }
  return GlobalFree(block);
}

}  // namespace platform

ZN_PROBE_EXPORT void ZnProbeFailAllocation(uint32_t nth, uint32_t fromThenOn) {
  ProbeState& state = State();
  state.failFromThenOn = fromThenOn;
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
  TableLock lock(state);
  for (const TrackedBlock& block : state.blocks) {
    if (block.lockedAt != nullptr && begin >= block.lockedAt && bytes <= block.bytes &&
        static_cast<std::size_t>(begin - block.lockedAt) <= block.bytes - bytes)
      return 1;
  }
  return 0;
}
