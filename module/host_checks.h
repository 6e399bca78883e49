// The checked build's verification of the host's side of the contract. Each routine that takes
// a record opens a HostCheck first and does nothing more when the check refuses the call. In the
// shipped module a HostCheck is empty and always allows, so it costs nothing; built with
// ZN_CHECKED (znwbmp_checked, for host authors' tests), it keeps a registry of live records, and
// on a breach writes one line naming the routine and the rule to standard error, then refuses
// the call, or aborts when ZNWBMP_CHECKED_ABORT=1 so that a debugger stops there.
#pragma once

#include "znwbmp/zn_filter.h"
#include "znwbmp/zn_order.h"

#ifdef ZN_CHECKED

class HostCheck {
 public:
  // ZnStreamOpen hands its stream and fileInfo too, which the checks of an open look at.
  HostCheck(ZnOrderCall routine, const ZnProcRecord* record, HostStream* stream = nullptr,
            const ZnFileInfo* fileInfo = nullptr);
  ~HostCheck();
  HostCheck(const HostCheck&) = delete;
  HostCheck& operator=(const HostCheck&) = delete;

  bool Allowed() const { return allowed_; }

 private:
  const ZnProcRecord* record_;
  bool allowed_ = false;
  bool marked_ = false;  // this call set the record's running mark and clears it at the end
};

// The registry's side of ZnAllocProc, ZnLocalUp and ZnFreeProc. RegisterRecord answers false
// (after its line) when the registry is full.
bool RegisterRecord(const ZnProcRecord* record);
void MarkOutputsSetUp(const ZnProcRecord* record);
void UnregisterRecord(const ZnProcRecord* record);

#else

class HostCheck {
 public:
  constexpr HostCheck(ZnOrderCall, const ZnProcRecord*, HostStream* = nullptr,
                      const ZnFileInfo* = nullptr) {}
  constexpr bool Allowed() const { return true; }
};

constexpr bool RegisterRecord(const ZnProcRecord*) {
  return true;
}
constexpr void MarkOutputsSetUp(const ZnProcRecord*) {}
constexpr void UnregisterRecord(const ZnProcRecord*) {}

#endif
