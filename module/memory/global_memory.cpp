// The shipped module's memory: the platform's global allocator, untouched.
#include "global_memory.h"

namespace platform {

HGLOBAL BlockAlloc(UINT flags, SIZE_T bytes) {
  return GlobalAlloc(flags, bytes);
}

LPVOID BlockLock(HGLOBAL block) {
  return GlobalLock(block);
}

BOOL BlockUnlock(HGLOBAL block) {
  return GlobalUnlock(block);
}

HGLOBAL BlockFree(HGLOBAL block) {
  return GlobalFree(block);
}

}  // namespace platform
