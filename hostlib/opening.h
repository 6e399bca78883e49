// Opening a document: the one routine every host calls to take an input through the routine
// table, ZnStreamOpen and ZnStreamSection, and the outcome it acts on, with the message its user
// is shown (from messages.h).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "decoder.h"
#include "wbmp/header.h"

namespace hostlib {

enum class Outcome {
  Accepted,        // the header came; the first ZnStreamRead may follow
  Refused,         // the module refused the header; `refusal` says how
  Cut,             // the input ends inside its header, or is empty
  ReadFailed,      // the input could not be read
  OutOfMemory,     // the module could not allocate its record or its row buffer
  Unusable,        // the module's routine table cannot be driven
  ContractBroken,  // the module answered, but not as the host contract says
};

struct Opening {
  Outcome outcome = Outcome::Accepted;
  std::string message;  // empty when accepted
  std::string reason;   // for Refused and Cut: why, when the header shows it (RefusalReason)
  wbmp::Refusal refusal = wbmp::Refusal::None;
  ZnFileInfo fileInfo{};  // what ZnStreamOpen filled in
  bool Accepted() const { return outcome == Outcome::Accepted; }
  // A WBMP of another type than 0: for hosts that tell an unknown type from a damaged file.
  bool OtherType() const { return refusal == wbmp::Refusal::NotType0; }
};

// The outcome for a header the module refused or a host found refused before the module saw it:
// Cut when the bytes end inside the header, else Refused.
Opening RefusedOpening(std::span<const uint8_t> header);

// ZnGetRtns, ZnAllocProc, ZnLocalUp, ZnSetUser and ZnSetSoRtn: Accepted, OutOfMemory or
// Unusable. For hosts that prepare before the input has come.
Opening PrepareDocument(Decoder& decoder);

// PrepareDocument unless the decoder holds a record already, then ZnStreamOpen and
// ZnStreamSection. `headerBytes` answers the input's first bytes (up to wbmp::kMaxHeaderBytes)
// and is asked only when the module refused them; `readError` answers the errno of the input's
// first failed read, 0 if none (a host whose reads fail otherwise passes none and says so itself
// before acting on the outcome).
Opening OpenDocument(Decoder& decoder, const std::function<std::vector<uint8_t>()>& headerBytes,
                     const std::function<int()>& readError = {});

}  // namespace hostlib
