// What every version of glycin's loader protocol shares: its error names and the loop that
// answers method calls. A version supplies one function that answers a call it knows, or
// answers null to leave it to the loop's UnknownMethod reply; glycin 1's is in protocol_1,
// glycin 2's in protocol_2.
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

// An error reply to `call`, made whatever the call holds (GLib's own constructor answers null to
// a call with serial 0).
GDBusMessage* ErrorReply(GDBusMessage* call, const char* name, const std::string& text);
// The error reply glycin shows, with the failure's own words.
GDBusMessage* FailureReply(GDBusMessage* call, const Failure& failure);
// The reply to `call` with `body` (floating, taken); an internal error where none can be made.
GDBusMessage* MethodReply(GDBusMessage* call, GVariant* body);
// The InvalidArgs reply to a call whose body is not `expected`.
Reply BadArguments(GDBusMessage* call, const char* expected);
// glycin's MemoryFormat::G8, the one format the loader gives, in both versions.
inline constexpr uint32_t kMemoryFormatG8 = 19;

// The image's descriptor from an Init call, whose body is `((hsa{sv}))` in both versions; false
// with the InvalidArgs reply in `refusal` where the call holds none.
bool TakeInitSource(Incoming& call, OwnedFd* source, Reply* refusal);

// Whether the call's body is of `type`.
bool HasBody(GDBusMessage* call, const char* type);
// Whether `value` is the string `expected` (false for null).
bool Is(const char* value, const char* expected);

// Answers calls until the client hangs up (true) or the connection fails (false, with `why`).
bool Serve(PeerConnection& connection, const Answer& answer, std::string* why);

}  // namespace glycin_loader
