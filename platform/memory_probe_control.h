/* Control routines of the probe module (a test build of the module). Plain C. */
#ifndef ZNWBMP_PLATFORM_MEMORY_PROBE_CONTROL_H
#define ZNWBMP_PLATFORM_MEMORY_PROBE_CONTROL_H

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
