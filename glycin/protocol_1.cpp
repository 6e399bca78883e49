/*
 * Answers Init and Frame on one fixed object, choosing by path, interface and member, and gives an
 * empty reply for anything else so that the serving loop refuses it. Init opens the image from the
 * call's descriptor and replies with its size; Frame asks the same image for its pixels. What
 * lasts between calls is held in that one image, so Frame depends on what an earlier Init left
 * there.
 */
#include "protocol_1.h"

namespace glycin_loader {

namespace {

constexpr const char* kPath = "/org/gnome/glycin";
constexpr const char* kInterface = "org.gnome.glycin.Loader";
Reply Init(WbmpImage& image, Incoming& call) {
  OwnedFd source;
  Reply refusal;
  if (!TakeInitSource(call, &source, &refusal)) return refusal;
  ImageSize size;
  Failure failure;
  if (!image.Open(std::move(source), &size, &failure))
    return {FailureReply(call.message, failure), {}};

  // Started only after the failure returns, so none of them has a builder to clear; g_variant_new
  // below ends it and takes its contents.
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&details, "{sv}", "format_name", g_variant_new_string("WBMP"));
  g_variant_builder_add(&details, "{sv}", "transformations_applied", g_variant_new_boolean(FALSE));
  return {MethodReply(call.message, g_variant_new("(uua{sv})", size.width, size.height, &details)),
          {}};
}

Reply Frame(WbmpImage& image, Incoming& call) {
  // The requested scale and clip are hints a loader may pass by: the whole image is sent.
  if (!HasBody(call.message, "(a{sv})")) return BadArguments(call.message, "a{sv}");
  GrayPixels pixels;
  Failure failure;
  if (!image.Pixels(&pixels, &failure)) return {FailureReply(call.message, failure), {}};

  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
  // The depth told is the source's, one bit; the pixels themselves travel as G8, a byte each.
  g_variant_builder_add(&details, "{sv}", "bit_depth", g_variant_new_byte(1));
  g_variant_builder_add(&details, "{sv}", "grayscale", g_variant_new_boolean(TRUE));
  // The delay (0, 0) marks a still image.
  Reply answer{
      MethodReply(call.message,
                  g_variant_new("(uuuuh(tu)a{sv})", pixels.width, pixels.height, pixels.stride,
                                kMemoryFormatG8, gint32{0}, guint64{0}, guint32{0}, &details)),
      {}};
  // The body's `h` value is 0, so this has to be the reply's first descriptor.
  answer.fds.push_back(std::move(pixels.memfd));
  return answer;
}

}  // namespace

// The image is captured by reference and must outlive the returned function.
Answer Protocol1(WbmpImage& image) {
  return [&image](Incoming& call) -> Reply {
    GDBusMessage* message = call.message;
    if (!Is(g_dbus_message_get_path(message), kPath) ||
        !Is(g_dbus_message_get_interface(message), kInterface))
      return {};
    const char* member = g_dbus_message_get_member(message);
    if (Is(member, "Init")) return Init(image, call);
    if (Is(member, "Frame")) return Frame(image, call);
    return {};
  };
}

}  // namespace glycin_loader
