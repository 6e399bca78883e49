/*
 * Serves images as separate objects: Init on the loader object decodes the whole file, stores the
 * pixels under a new path and replies with that path. Frame and Done then address that path, the
 * first to get the pixels, the second to drop them. The table of images is shared by all copies of
 * the returned function and lasts as long as they do. A call that fits none of this gets an empty
 * reply, which the serving loop turns into an error.
 */
#include "protocol_2.h"

#include <unistd.h>

#include <map>
#include <memory>
#include <string>

namespace glycin_loader {

namespace {

constexpr const char* kLoaderPath = "/org/gnome/glycin";
constexpr const char* kLoaderInterface = "org.gnome.glycin.Loader";
constexpr const char* kImagePrefix = "/org/gnome/glycin/image/";
constexpr const char* kImageInterface = "org.gnome.glycin.Image";

// glycin 2 stops sending the file once Init is answered, so Init reads all of it: the image is
// its pixels, ready for Frame.
struct Served {
  OwnedFd frame;
  uint32_t width = 0;
  uint32_t height = 0;
  bool sent = false;
};

// The module is held by reference and must outlive the table.
struct Images {
  const hostlib::Module& module;
  int connection;
  // Counts up and is not reset by Done, so a finished image's path is not given to a later one.
  uint64_t next = 0;
  std::map<std::string, Served> served;
};

// The width also fills the stride's place: a G8 row takes one byte per pixel with no padding, so a
// 10 by 4 image has a stride of 10.
GVariant* FrameBody(const Served& served) {
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&details, "{sv}", "info_bit_depth", g_variant_new_byte(1));
  g_variant_builder_add(&details, "{sv}", "info_grayscale", g_variant_new_boolean(TRUE));
  // The delay (0, 0) marks a still image.
  return g_variant_new("(uuuuh(tu)a{sv})", served.width, served.height, served.width,
                       kMemoryFormatG8, gint32{0}, guint64{0}, guint32{0}, &details);
}

Reply Init(Images& images, Incoming& call) {
  OwnedFd source;
  Reply refusal;
  if (!TakeInitSource(call, &source, &refusal)) return refusal;
  WbmpImage image(images.module, images.connection);
  ImageSize size;
  GrayPixels pixels;
  Failure failure;
  // Pixels runs only if Open succeeded, and whichever fails fills the same failure.
  if (!image.Open(std::move(source), &size, &failure) || !image.Pixels(&pixels, &failure))
    return {FailureReply(call.message, failure), {}};
  Served served{std::move(pixels.memfd), pixels.width, pixels.height, false};
  // The number is used before it is raised, so the first image is /org/gnome/glycin/image/0.
  const std::string path = kImagePrefix + std::to_string(images.next++);
  images.served.emplace(path, std::move(served));

  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&details, "{sv}", "width", g_variant_new_uint32(size.width));
  g_variant_builder_add(&details, "{sv}", "height", g_variant_new_uint32(size.height));
  g_variant_builder_add(&details, "{sv}", "info_format_name", g_variant_new_string("WBMP"));
  // The one key glycin 2 requires beyond the size.
  g_variant_builder_add(&details, "{sv}", "transformation_ignore_exif",
                        g_variant_new_boolean(FALSE));
  return {MethodReply(call.message, g_variant_new("(oa{sv})", path.c_str(), &details)), {}};
}

Reply Frame(Served& served, Incoming& call) {
  // The requested scale and clip are hints a loader may pass by: the whole image is sent.
  if (!HasBody(call.message, "(a{sv})")) return BadArguments(call.message, "a{sv}");
  // The first request gets the frame whatever it says about looping; only later ones are asked.
  if (served.sent) {
    // g_variant_lookup leaves this alone when the key is absent or not a boolean, so such a
    // request counts as looping.
    gboolean loop = TRUE;
    GVariant* request = g_variant_get_child_value(g_dbus_message_get_body(call.message), 0);
    g_variant_lookup(request, "loop_animation", "b", &loop);
    g_variant_unref(request);
    if (!loop)
      return {ErrorReply(call.message, "org.gnome.glycin.Error.NoMoreFrames",
                         "the image has one frame only"),
              {}};
  }
  // A looping still image starts again: the same pixels.
  OwnedFd copy(dup(served.frame.Get()));
  // The reply closes its descriptor once sent, so it is given a duplicate and the stored one stays
  // for later requests.
  if (!copy.Valid())
    return {FailureReply(call.message, {Failure::Kind::Internal, "cannot send the frame"}), {}};
  // Set only once the duplicate exists: after a failed try, the next request still counts as the
  // first.
  served.sent = true;
  Reply answer{MethodReply(call.message, FrameBody(served)), {}};
  answer.fds.push_back(std::move(copy));
  return answer;
}

}  // namespace

Answer Protocol2(const hostlib::Module& module, int connection) {
  // std::function needs a callable it can copy, and the table holds move-only descriptors; a
  // shared pointer allows the copy and keeps one table.
  auto images = std::make_shared<Images>(Images{module, connection, 0, {}});
  return [images](Incoming& call) -> Reply {
    GDBusMessage* message = call.message;
    const char* path = g_dbus_message_get_path(message);
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    if (Is(path, kLoaderPath) && Is(interface, kLoaderInterface) && Is(member, "Init"))
      return Init(*images, call);
    // The null test has to precede the lookup, which builds a std::string from the path.
    if (path == nullptr || !Is(interface, kImageInterface)) return {};
    const auto found = images->served.find(path);
    if (found == images->served.end()) return {};
    if (Is(member, "Frame")) return Frame(found->second, call);
    if (Is(member, "Done")) {
      // Closes the stored descriptor; frames already sent have their own. Later calls on this path
      // find nothing.
      images->served.erase(found);
      return {MethodReply(message, g_variant_new("()")), {}};
    }
    return {};
  };
}

}  // namespace glycin_loader
