/* Loads one image through glycin's C library, as an application does, and writes its pixels as
 * a PBM (each 8-bit gray pixel must be 0 or 255) for comparison with netpbm's reading:
 *   glycin_client [--unsandboxed] IMAGE OUT.pbm
 * OUT.pbm "-" only loads the image, in whatever memory format its loader gives, and prints its
 * size and format: for timing loaders beside each other. On failure, prints glycin's error message
 * alone on standard error and exits 1; exits 2 when the frame is not what the loader promises
 * (8-bit gray, two levels, a stride that fits). */
#include <gio/gio.h>
#include <glycin.h>
#include <stdio.h>
#include <string.h>

static int Fail(GError* error) {
  fprintf(stderr, "%s\n", error->message);
  g_error_free(error);
  return 1;
}

static int WritePbm(GlyFrame* frame, const char* path) {
  const uint32_t width = gly_frame_get_width(frame);
  const uint32_t height = gly_frame_get_height(frame);
  const uint32_t stride = gly_frame_get_stride(frame);
  if (gly_frame_get_memory_format(frame) != GLY_MEMORY_G8) {
    fprintf(stderr, "memory format %d, not G8\n", (int)gly_frame_get_memory_format(frame));
    return 2;
  }
  gsize size = 0;
  const guint8* pixels = g_bytes_get_data(gly_frame_get_buf_bytes(frame), &size);
  if (stride < width || (guint64)stride * height > size) {
    fprintf(stderr, "stride %u and %zu bytes for %u x %u\n", stride, (size_t)size, width, height);
    return 2;
  }
  FILE* out = fopen(path, "wb");
  if (out == NULL) {
    perror(path);
    return 2;
  }
  fprintf(out, "P4\n%u %u\n", width, height);
  const size_t rowBytes = (width + 7) / 8;
  guint8* row = g_malloc(rowBytes);
  for (uint32_t y = 0; y < height; ++y) {
    memset(row, 0, rowBytes);
    const guint8* in = pixels + (size_t)y * stride;
    for (uint32_t x = 0; x < width; ++x) {
      if (in[x] != 0 && in[x] != 255) {
        fprintf(stderr, "pixel (%u, %u) is %u, neither black nor white\n", x, y, in[x]);
        g_free(row);
        fclose(out);
        return 2;
      }
      if (in[x] == 0) row[x / 8] |= (guint8)(0x80u >> (x % 8));
    }
    fwrite(row, 1, rowBytes, out);
  }
  g_free(row);
  return fclose(out) == 0 ? 0 : 2;
}

int main(int argc, char** argv) {
  int arg = 1;
  GlySandboxSelector selector = GLY_SANDBOX_SELECTOR_AUTO;
  if (argc > 1 && strcmp(argv[1], "--unsandboxed") == 0) {
    selector = GLY_SANDBOX_SELECTOR_NOT_SANDBOXED;
    ++arg;
  }
  if (argc - arg != 2) {
    fprintf(stderr, "usage: glycin_client [--unsandboxed] IMAGE OUT.pbm\n");
    return 2;
  }
  GFile* file = g_file_new_for_path(argv[arg]);
  GlyLoader* loader = gly_loader_new(file);
  gly_loader_set_sandbox_selector(loader, selector);
  GError* error = NULL;
  GlyImage* image = gly_loader_load(loader, &error);
  if (image == NULL) return Fail(error);
  GlyFrame* frame = gly_image_next_frame(image, &error);
  if (frame == NULL) return Fail(error);
  int code = 0;
  if (strcmp(argv[arg + 1], "-") == 0)
    printf("%u x %u, stride %u, memory format %d\n", gly_frame_get_width(frame),
           gly_frame_get_height(frame), gly_frame_get_stride(frame),
           (int)gly_frame_get_memory_format(frame));
  else
    code = WritePbm(frame, argv[arg + 1]);
  g_object_unref(frame);
  g_object_unref(image);
  g_object_unref(loader);
  g_object_unref(file);
  return code;
}
