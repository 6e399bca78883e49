// What every version of glycin's loader protocol shares: its error names and the loop that
// answers method calls. A version supplies one function that answers a call it knows, or
// answers null to leave it to the loop's UnknownMethod reply; glycin 1's is in protocol_1.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "peer_connection.h"
#include "wbmp_image.h"

namespace glycin_loader {

// A reply and the descriptors its `h` values index, in order.
struct Reply {
  GDBusMessage* message = nullptr;  // owned by the loop once handed back
  std::vector<OwnedFd> fds;
};

using Answer = std::function<Reply(Incoming& call)>;

// The error reply glycin shows, with the failure's own words.
GDBusMessage* FailureReply(GDBusMessage* call, const Failure& failure);

// Answers calls until the client hangs up (true) or the connection fails (false, with `why`).
bool Serve(PeerConnection& connection, const Answer& answer, std::string* why);

}  // namespace glycin_loader
