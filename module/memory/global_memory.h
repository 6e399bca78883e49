// The global-memory calls the module makes: the record is a fixed zero-filled block, the row
// buffer a movable block locked only while rows are read. The module calls the four Block
// routines below; which layer answers them is chosen when the module is linked: zn_memory
// (kernel32's GlobalAlloc family on Windows, a small layer of our own with the same names and
// semantics elsewhere) for the shipped module, zn_memory_probe (counting and fault-injecting,
// tests only) for the probe build.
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

namespace platform {

HGLOBAL BlockAlloc(UINT flags, SIZE_T bytes);
LPVOID BlockLock(HGLOBAL block);
BOOL BlockUnlock(HGLOBAL block);
HGLOBAL BlockFree(HGLOBAL block);

}  // namespace platform
