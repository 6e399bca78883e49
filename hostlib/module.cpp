/*
 * Opens a module file with the system's loader, finds its ZnGetRtns and has that fill the routine
 * table. The constructor does all of it in order and stops at the first failure with error_ set
 * and getRtns_ still null, which is what Loaded() tests. The object owns the library handle, so
 * the routines and symbols it hands out are usable only while it lives.
 */
#include "module.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>

#include "wide_text.h"
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace hostlib {

namespace {

template <typename Fn>
Fn As(void* symbol) {
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

Module::Module(const std::string& path, uint32_t tableVersion)
    : path_(path.empty() ? path : LoadablePath(path)) {
  // Anything else named there is no module, and a FIFO would hold the loader's open forever.
  // A missing file is left to the loader, which says so in its own words.
#ifdef _WIN32
  // Paths are UTF-8 here and wide for the system, so that any name opens.
  const std::wstring wide = WideText(path_);
  struct _stat64 status {};
  const bool found = !path_.empty() && _wstat64(wide.c_str(), &status) == 0;
#else
  struct stat status {};
  const bool found = !path_.empty() && stat(path_.c_str(), &status) == 0;
#endif
  // The check uses path_, the same text the loader gets, so both look at the same file.
  if (found && !S_ISREG(status.st_mode)) {
    error_ = S_ISDIR(status.st_mode) ? "is a directory" : "not a regular file";
    return;
  }
#ifdef _WIN32
  handle_ = reinterpret_cast<void*>(LoadLibraryW(wide.c_str()));
  if (handle_ == nullptr) {
    error_ = SystemErrorText(GetLastError());
    return;
  }
#else
  // RTLD_NOW resolves the module's functions here, so a missing one fails the load and not a later
  // call. RTLD_LOCAL keeps its names from satisfying libraries loaded afterwards. A null name
  // opens the running program.
  handle_ = dlopen(path_.empty() ? nullptr : path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* reason = dlerror();
    error_ = reason != nullptr ? reason : "cannot load " + path_;
    return;
  }
#endif
  getRtns_ = As<ZnGetRtnsFn>(Symbol("ZnGetRtns"));
  // The handle stays open on this failure; the destructor closes it.
  if (getRtns_ == nullptr) {
    error_ = path_ + " has no ZnGetRtns";
    return;
  }
  getRtns_(&table_, tableVersion);
  // A module without these exports is still loaded: each lookup just leaves a null pointer, which
  // callers must test before use.
  probe_.failAllocation = As<ZnProbeFailAllocationFn>(Symbol("ZnProbeFailAllocation"));
  probe_.liveBlocks = As<ZnProbeLiveBlocksFn>(Symbol("ZnProbeLiveBlocks"));
  probe_.lockBalance = As<ZnProbeLockBalanceFn>(Symbol("ZnProbeLockBalance"));
  probe_.allocationCount = As<ZnProbeAllocationCountFn>(Symbol("ZnProbeAllocationCount"));
  probe_.insideLockedBlock = As<ZnProbeInsideLockedBlockFn>(Symbol("ZnProbeInsideLockedBlock"));
}

Module::~Module() {
  if (handle_ == nullptr) return;
#ifdef _WIN32
  FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

void* Module::Symbol(const char* name) const {
  // Without this test a null handle would reach dlsym, where glibc takes it to mean the default
  // search through the whole program.
  if (handle_ == nullptr) return nullptr;
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
  return dlsym(handle_, name);
#endif
}

std::string LoadablePath(const std::string& path) {
#ifdef _WIN32
  return path.find_first_of("/\\") == std::string::npos ? ".\\" + path : path;
#else
  // "mod.so" becomes "./mod.so", while "lib/mod.so" already has a slash and stays as it is.
  return path.find('/') == std::string::npos ? "./" + path : path;
#endif
}

#ifdef _WIN32
std::string SystemErrorText(unsigned long error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the fifth
  // argument, hence the cast of &text and the LocalFree below. IGNORE_INSERTS leaves marks such as
  // %1 alone, as no arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = length > 0 ? std::wstring(text, length) : std::wstring();
  LocalFree(text);
  // System messages usually end in a full stop and a line break: "Access is denied.\r\n" becomes
  // "Access is denied", ready to stand inside a longer message.
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
    wide.pop_back();
  if (wide.empty()) return "Windows error " + std::to_string(error);
  return Utf8Text(wide);
}
#endif

std::string ProgramDirectory() {
#ifdef _WIN32
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string full(path, length);
  return full.substr(0, full.find_last_of("\\/") + 1);
#else
  char path[PATH_MAX];
  // readlink writes no closing zero, so the string is built from the length it returns.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "./";
  std::string full(path, static_cast<std::size_t>(length));
  // "/opt/bin/tool" gives "/opt/bin/".
  return full.substr(0, full.find_last_of('/') + 1);
#endif
}

// The names the build gives the module's targets.
const char* ModuleFileName() {
  return ZN_MODULE_FILE;
}
const char* ProbeModuleFileName() {
  return ZN_PROBE_MODULE_FILE;
}
const char* CheckedModuleFileName() {
  return ZN_CHECKED_MODULE_FILE;
}

}  // namespace hostlib
