// Loads a built module file at run time, as a document engine does, and fills a routine table
// from its ZnGetRtns. Knows only what the host headers declare.
#pragma once

#include <string>

#include "znwbmp/zn_filter.h"
#include "znwbmp/zn_probe.h"

namespace hostlib {

class Module {
 public:
  // Loads the regular file `path` (UTF-8 on Windows) and no other (LoadablePath); Loaded() tells
  // whether that worked and Error() why not. An empty path is the program itself (the fuzzer links
  // the module's objects in); no host passes one, since every host refuses an empty module name.
  explicit Module(const std::string& path, uint32_t tableVersion = ZN_TABLE_VERSION_FULL);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool Loaded() const { return getRtns_ != nullptr; }
  const std::string& Error() const { return error_; }
  const std::string& Path() const { return path_; }

  const ZnRoutineTable& Routines() const { return table_; }
  ZnGetRtnsFn GetRtns() const { return getRtns_; }
  // Any exported name, or null.
  void* Symbol(const char* name) const;

  // The probe module's memory controls; null on the shipped module.
  struct Probe {
    ZnProbeFailAllocationFn failAllocation = nullptr;
    ZnProbeLiveBlocksFn liveBlocks = nullptr;
    ZnProbeLockBalanceFn lockBalance = nullptr;
    ZnProbeAllocationCountFn allocationCount = nullptr;
    ZnProbeInsideLockedBlockFn insideLockedBlock = nullptr;
  };
  const Probe& MemoryProbe() const { return probe_; }

 private:
  std::string path_;
  std::string error_;
  void* handle_ = nullptr;
  ZnGetRtnsFn getRtns_ = nullptr;
  ZnRoutineTable table_{};
  Probe probe_;
};

// `path` as the loader is handed it: a name without a slash is a file in the current folder,
// never a library of that name on the system's search path.
std::string LoadablePath(const std::string& path);

#ifdef _WIN32
// The system's text for a Windows error code, in UTF-8, without the closing full stop.
std::string SystemErrorText(unsigned long error);
#endif

// The directory of the running program, with a trailing separator.
std::string ProgramDirectory();

// File names of the shipped module, its probe build and its checked build on this platform.
const char* ModuleFileName();
const char* ProbeModuleFileName();
const char* CheckedModuleFileName();

}  // namespace hostlib
