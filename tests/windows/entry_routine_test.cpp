// The Windows module's entry routine, as the loader reaches it through the image's entry point.
// The loader calls it for the process and for every thread the host starts or ends; an answer
// other than 1 to the process attach makes loading fail in the host.
#include <windows.h>

#include "tests/module_fixture.h"

namespace zntest {
namespace {

using EntryRoutine = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

EntryRoutine EntryOf(HMODULE module) {
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  return reinterpret_cast<EntryRoutine>(base + nt->OptionalHeader.AddressOfEntryPoint);
}

TEST(EntryRoutine, AnswersOneForEveryThreadReason) {
  // Loaded at all: the process attach answered 1.
  ASSERT_TRUE(ShippedModule().Loaded()) << ShippedModule().Error();
  HMODULE module = GetModuleHandleA(ShippedModule().Path().c_str());
  ASSERT_NE(module, nullptr);
  const EntryRoutine entry = EntryOf(module);
  for (DWORD reason : {DWORD{DLL_THREAD_ATTACH}, DWORD{DLL_THREAD_DETACH}})
    EXPECT_EQ(entry(module, reason, nullptr), TRUE) << "reason " << reason;
}

}  // namespace
}  // namespace zntest
