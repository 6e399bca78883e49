// The probe build of the module (tests only) sends its global-memory calls through these
// wrappers. They count blocks and locks, remember what is locked where, and can make chosen
// allocations fail. The control routines are exported from the probe module alone.
#pragma once

#include <cstddef>
#include <cstdint>

HGLOBAL ProbeGlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID ProbeGlobalLock(HGLOBAL block);
BOOL ProbeGlobalUnlock(HGLOBAL block);
HGLOBAL ProbeGlobalFree(HGLOBAL block);
