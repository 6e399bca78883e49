#include "protocol.h"

#include <exception>
#include <new>

#include "refhost/messages.h"

namespace glycin_loader {

GDBusMessage* FailureReply(GDBusMessage* call, const Failure& failure) {
  const char* name = "org.gnome.glycin.Error.LoadingError";
  switch (failure.kind) {
    case Failure::Kind::Loading: break;
    case Failure::Kind::UnsupportedFormat:
      name = "org.gnome.glycin.Error.UnsupportedImageFormat";
      break;
    case Failure::Kind::OutOfMemory: name = "org.gnome.glycin.Error.OutOfMemory"; break;
    case Failure::Kind::Internal: name = "org.gnome.glycin.Error.InternalLoaderError"; break;
  }
  return g_dbus_message_new_method_error_literal(call, name, failure.text.c_str());
}

namespace {

Reply Guarded(const Answer& answer, Incoming& call) {
  try {
    Reply reply = answer(call);
    if (reply.message == nullptr)
      reply.message = g_dbus_message_new_method_error(
          call.message, "org.freedesktop.DBus.Error.UnknownMethod", "no method %s.%s on %s",
          g_dbus_message_get_interface(call.message), g_dbus_message_get_member(call.message),
          g_dbus_message_get_path(call.message));
    return reply;
  } catch (const std::bad_alloc&) {
    return {FailureReply(call.message, {Failure::Kind::OutOfMemory, refhost::kNoMemoryText}), {}};
  } catch (const std::exception& fault) {
    return {FailureReply(call.message, {Failure::Kind::Internal, fault.what()}), {}};
  }
}

}  // namespace

bool Serve(PeerConnection& connection, const Answer& answer, std::string* why) {
  for (;;) {
    Incoming call;
    if (!connection.Receive(&call)) {
      *why = connection.Error();
      return why->empty();
    }
    if (g_dbus_message_get_message_type(call.message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) continue;
    Reply reply = Guarded(answer, call);
    std::vector<int> fds;
    for (const OwnedFd& fd : reply.fds) fds.push_back(fd.Get());
    const bool wanted =
        (g_dbus_message_get_flags(call.message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0;
    const bool sent = !wanted || connection.Send(reply.message, fds);
    g_object_unref(reply.message);
    if (!sent) {
      *why = connection.Error();
      return false;
    }
  }
}

}  // namespace glycin_loader
