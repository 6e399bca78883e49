/*
 * Turns method calls into replies, one at a time. Serve receives a message and passes it to
 * Guarded, which runs the version's answer function and makes an error reply out of a null answer
 * or a standard exception; Serve then sends the reply before it reads on. The other functions
 * check call bodies and build replies for both versions. A reply's message belongs to Serve once
 * returned, and its descriptors stay open until that turn of the loop ends.
 */
#include "protocol.h"

#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "hostlib/messages.h"

namespace glycin_loader {

GDBusMessage* ErrorReply(GDBusMessage* call, const char* name, const std::string& text) {
  GDBusMessage* reply = g_dbus_message_new();
  g_dbus_message_set_message_type(reply, G_DBUS_MESSAGE_TYPE_ERROR);
  g_dbus_message_set_flags(reply, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  g_dbus_message_set_reply_serial(reply, g_dbus_message_get_serial(call));
  g_dbus_message_set_error_name(reply, name);
  // A direct peer need not name itself, so the destination is set only where the call has a
  // sender.
  if (const char* sender = g_dbus_message_get_sender(call); sender != nullptr)
    g_dbus_message_set_destination(reply, sender);
  g_dbus_message_set_body(reply, g_variant_new("(s)", text.c_str()));
  return reply;
}

GDBusMessage* MethodReply(GDBusMessage* call, GVariant* body) {
  GDBusMessage* reply = g_dbus_message_new_method_reply(call);
  if (reply == nullptr) {
    // The body is still floating and no message took it: sinking and then dropping the reference
    // frees it.
    g_variant_unref(g_variant_ref_sink(body));
    return ErrorReply(call, "org.gnome.glycin.Error.InternalLoaderError", "no reply can be made");
  }
  g_dbus_message_set_body(reply, body);
  return reply;
}

// A call without a body matches no type.
bool HasBody(GDBusMessage* call, const char* type) {
  GVariant* body = g_dbus_message_get_body(call);
  return body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE(type));
}

bool Is(const char* value, const char* expected) {
  return value != nullptr && std::strcmp(value, expected) == 0;
}

Reply BadArguments(GDBusMessage* call, const char* expected) {
  return {ErrorReply(call, "org.freedesktop.DBus.Error.InvalidArgs",
                     std::string("the arguments are not ") + expected),
          {}};
}

// On success the descriptor moves out of call.fds, leaving an invalid entry there, so the call no
// longer closes it.
bool TakeInitSource(Incoming& call, OwnedFd* source, Reply* refusal) {
  if (!HasBody(call.message, "((hsa{sv}))")) {
    *refusal = BadArguments(call.message, "(hsa{sv})");
    return false;
  }
  gint32 index = -1;
  // "&s" borrows the string rather than copying it, and the null pointers skip values not needed,
  // so nothing has to be freed.
  g_variant_get(g_dbus_message_get_body(call.message), "((h&s@a{sv}))", &index, nullptr, nullptr);
  // The index comes from the peer and may point anywhere: with one descriptor received, only 0
  // passes.
  if (index < 0 || static_cast<std::size_t>(index) >= call.fds.size()) {
    *refusal = BadArguments(call.message, "(hsa{sv}) with the file's descriptor");
    return false;
  }
  *source = std::move(call.fds[static_cast<std::size_t>(index)]);
  return true;
}

GDBusMessage* FailureReply(GDBusMessage* call, const Failure& failure) {
  const char* name = "org.gnome.glycin.Error.LoadingError";
  // There is no default label: a kind not listed here keeps the LoadingError name.
  switch (failure.kind) {
    case Failure::Kind::Loading: break;
    case Failure::Kind::UnsupportedFormat:
      name = "org.gnome.glycin.Error.UnsupportedImageFormat";
      break;
    case Failure::Kind::OutOfMemory: name = "org.gnome.glycin.Error.OutOfMemory"; break;
    case Failure::Kind::Internal: name = "org.gnome.glycin.Error.InternalLoaderError"; break;
  }
  return ErrorReply(call, name, failure.text);
}

namespace {

// A call may lack these headers, and a std::string cannot be built from null.
const char* Text(const char* value) {
  return value != nullptr ? value : "(none)";
}

Reply Guarded(const Answer& answer, Incoming& call) {
  // D-Bus gives no call the serial 0, and no reply could name it.
  if (g_dbus_message_get_serial(call.message) == 0)
    return {ErrorReply(call.message, "org.freedesktop.DBus.Error.InvalidArgs",
                       "a method call with the serial 0"),
            {}};
  // bad_alloc is itself a std::exception, so its handler has to come first to keep the
  // out-of-memory name.
  try {
    Reply reply = answer(call);
    if (reply.message == nullptr)
      reply.message =
          ErrorReply(call.message, "org.freedesktop.DBus.Error.UnknownMethod",
                     std::string("no method ") + Text(g_dbus_message_get_interface(call.message)) +
                         "." + Text(g_dbus_message_get_member(call.message)) + " on " +
                         Text(g_dbus_message_get_path(call.message)));
    return reply;
  } catch (const std::bad_alloc&) {
    return {FailureReply(call.message, {Failure::Kind::OutOfMemory, hostlib::kNoMemoryText}), {}};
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
      // An empty error means that the client hung up, the normal end.
      return why->empty();
    }
    // Signals and replies get no answer; leaving the turn frees the message and closes its
    // descriptors.
    if (g_dbus_message_get_message_type(call.message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) continue;
    Reply reply = Guarded(answer, call);
    std::vector<int> fds;
    // Only the numbers are copied; reply.fds still owns the descriptors and must outlive the Send.
    for (const OwnedFd& fd : reply.fds) fds.push_back(fd.Get());
    // A call that wants no reply has still been carried out; only the sending is skipped.
    const bool wanted =
        (g_dbus_message_get_flags(call.message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0;
    const bool sent = !wanted || reply.message == nullptr || connection.Send(reply.message, fds);
    if (reply.message != nullptr) g_object_unref(reply.message);
    if (!sent) {
      *why = connection.Error();
      return false;
    }
  }
}

}  // namespace glycin_loader
