// The global-memory calls the module makes: the record is a fixed zero-filled block, the row
// buffer a movable block locked only while rows are read. On Windows these are kernel32's own;
// elsewhere a small layer with the same names and the same semantics. A probe build (tests only)
// routes the four calls through a counting, fault-injecting wrapper.
#pragma once

#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#else
using HGLOBAL = void*;
using LPVOID = void*;
using BOOL = int;
using UINT = unsigned int;
using SIZE_T = std::size_t;

inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;

// A null handle on failure. GMEM_ZEROINIT alone gives a fixed block whose handle locks to its
// own address; GMEM_MOVEABLE gives a block reached only through GlobalLock.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
// Null on success, as on Windows.
HGLOBAL GlobalFree(HGLOBAL block);
#endif

#ifdef ZN_MEMORY_PROBE
#include "memory_probe.h"
#define GlobalAlloc ProbeGlobalAlloc
#define GlobalLock ProbeGlobalLock
#define GlobalUnlock ProbeGlobalUnlock
#define GlobalFree ProbeGlobalFree
#endif
