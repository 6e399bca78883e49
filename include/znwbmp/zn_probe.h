/*
 * The probe build of the module (znwbmp_probe.so / .dll, for tests only) counts its global-memory
 * blocks and locks, fills every block allocated without GMEM_ZEROINIT with a non-zero byte, and
 * can make chosen allocations fail. A test host takes these control routines by name from the
 * probe module; the shipped module has none of them. Plain C.
 */
#ifndef ZNWBMP_HOST_ZN_PROBE_H
#define ZNWBMP_HOST_ZN_PROBE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the allocation `nth` calls from now (1 = the next one) fail; with `fromThenOn` nonzero
 * every allocation after it fails too. 0 switches faults off. */
typedef void (*ZnProbeFailAllocationFn)(uint32_t nth, uint32_t fromThenOn);
/* Blocks allocated and not yet freed. */
typedef uint32_t (*ZnProbeLiveBlocksFn)(void);
/* GlobalLock calls not yet matched by GlobalUnlock. */
typedef int32_t (*ZnProbeLockBalanceFn)(void);
/* Allocation requests so far, failed ones included. */
typedef uint32_t (*ZnProbeAllocationCountFn)(void);
/* Nonzero when [address, address + bytes) lies inside one block that is locked now. */
typedef uint32_t (*ZnProbeInsideLockedBlockFn)(const void* address, size_t bytes);

#ifdef __cplusplus
}
#endif

#endif
