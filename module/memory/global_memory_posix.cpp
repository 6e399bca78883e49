// Global memory for platforms without kernel32. Every block carries a small header in front of
// its bytes; a fixed block's handle is the address of its bytes, a movable block's handle is the
// address of its header, which never equals a byte address. Nothing here is shared between
// blocks, so any number of threads may allocate at once.
#include "global_memory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

struct alignas(16) BlockHeader {
  UINT flags;
  unsigned lockCount;
  SIZE_T bytes;
};

unsigned char* BytesOf(BlockHeader* header) {
  return reinterpret_cast<unsigned char*>(header + 1);
}

BlockHeader* HeaderOf(HGLOBAL block) {
  // A movable handle points at the header itself, tagged with its low bit.
  auto address = reinterpret_cast<std::uintptr_t>(block);
  if (address & 1u) return reinterpret_cast<BlockHeader*>(address - 1);
  return reinterpret_cast<BlockHeader*>(block) - 1;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  void* memory = (flags & GMEM_ZEROINIT) ? std::calloc(1, sizeof(BlockHeader) + bytes)
                                         : std::malloc(sizeof(BlockHeader) + bytes);
  if (memory == nullptr) return nullptr;
  auto* header = new (memory) BlockHeader{flags, 0, bytes};
  if (flags & GMEM_MOVEABLE)
    return reinterpret_cast<HGLOBAL>(reinterpret_cast<std::uintptr_t>(header) + 1);
  return BytesOf(header);
}

LPVOID GlobalLock(HGLOBAL block) {
  if (block == nullptr) return nullptr;
  BlockHeader* header = HeaderOf(block);
  ++header->lockCount;
  return BytesOf(header);
}

BOOL GlobalUnlock(HGLOBAL block) {
  if (block == nullptr) return 0;
  BlockHeader* header = HeaderOf(block);
  if (header->lockCount > 0) --header->lockCount;
  return header->lockCount > 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  if (block == nullptr) return nullptr;
  std::free(HeaderOf(block));
  return nullptr;
}
