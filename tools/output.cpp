#include "output.h"

#include <dlfcn.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstring>

namespace znhost {

bool ImageWriter::Fail(const std::string& why) {
  if (error_.empty()) error_ = why;
  return false;
}

bool ImageWriter::FailWrite() {
  return Fail(std::strerror(errno != 0 ? errno : EIO));
}

namespace {

// libpng is loaded when the first PNG is written rather than when znhost starts: loading it
// and zlib at start-up costs a conversion to PBM more time than the conversion itself.
#define ZN_TEXT(x) #x
#define ZN_NUMBER_TEXT(x) ZN_TEXT(x)
constexpr const char* kPngLibrary =
    "libpng" ZN_NUMBER_TEXT(PNG_LIBPNG_VER_DLLNUM) ".so." ZN_NUMBER_TEXT(PNG_LIBPNG_VER_SONUM);

struct PngLibrary {
  decltype(&png_create_write_struct) createWriteStruct = nullptr;
  decltype(&png_create_info_struct) createInfoStruct = nullptr;
  decltype(&png_destroy_write_struct) destroyWriteStruct = nullptr;
  decltype(&png_set_longjmp_fn) setLongjmpFn = nullptr;
  decltype(&png_longjmp) jump = nullptr;
  decltype(&png_init_io) initIo = nullptr;
  decltype(&png_set_IHDR) setIhdr = nullptr;
  decltype(&png_write_info) writeInfo = nullptr;
  decltype(&png_write_row) writeRow = nullptr;
  decltype(&png_write_end) writeEnd = nullptr;
  std::string error;  // why the library could not be loaded
};

template <typename Fn>
void Bind(void* handle, const char* name, Fn* routine, std::string* error) {
  *routine = reinterpret_cast<Fn>(dlsym(handle, name));
  if (*routine == nullptr && error->empty()) *error = std::string(kPngLibrary) + " has no " + name;
}

const PngLibrary& Png() {
  static const PngLibrary library = [] {
    PngLibrary png;
    void* handle = dlopen(kPngLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      png.error = why != nullptr ? why : std::string("cannot load ") + kPngLibrary;
      return png;
    }
    Bind(handle, "png_create_write_struct", &png.createWriteStruct, &png.error);
    Bind(handle, "png_create_info_struct", &png.createInfoStruct, &png.error);
    Bind(handle, "png_destroy_write_struct", &png.destroyWriteStruct, &png.error);
    Bind(handle, "png_set_longjmp_fn", &png.setLongjmpFn, &png.error);
    Bind(handle, "png_longjmp", &png.jump, &png.error);
    Bind(handle, "png_init_io", &png.initIo, &png.error);
    Bind(handle, "png_set_IHDR", &png.setIhdr, &png.error);
    Bind(handle, "png_write_info", &png.writeInfo, &png.error);
    Bind(handle, "png_write_row", &png.writeRow, &png.error);
    Bind(handle, "png_write_end", &png.writeEnd, &png.error);
    return png;
  }();
  return library;
}

// libpng reports errors by jumping back to the setjmp of the call under way; no C++ object
// with a destructor lives in the frames it jumps across.
#define ZN_PNG_TRY(png, library) \
  setjmp(*(library).setLongjmpFn((png), std::longjmp, sizeof(std::jmp_buf)))

class PngWriter final : public ImageWriter {
 public:
  explicit PngWriter(std::FILE* file) : file_(file), library_(Png()) {}
  ~PngWriter() override {
    if (png_ != nullptr) library_.destroyWriteStruct(&png_, &info_);
  }

  bool Begin(uint32_t width, uint32_t height) override {
    if (!library_.error.empty()) return Fail(library_.error);
    png_ = library_.createWriteStruct(PNG_LIBPNG_VER_STRING, nullptr, &OnError, &OnWarning);
    if (png_ == nullptr) return Fail(std::strerror(ENOMEM));
    info_ = library_.createInfoStruct(png_);
    if (info_ == nullptr) return Fail(std::strerror(ENOMEM));
    if (ZN_PNG_TRY(png_, library_)) return FailWrite();
    library_.initIo(png_, file_);
    library_.setIhdr(png_, info_, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    library_.writeInfo(png_, info_);
    return true;
  }

  bool Row(const uint8_t* row, uint32_t) override {
    if (ZN_PNG_TRY(png_, library_)) return FailWrite();
    library_.writeRow(png_, row);
    return true;
  }

  bool End() override {
    if (ZN_PNG_TRY(png_, library_)) return FailWrite();
    library_.writeEnd(png_, nullptr);
    return true;
  }

 private:
  static void OnError(png_structp png, png_const_charp) { Png().jump(png, 1); }
  static void OnWarning(png_structp, png_const_charp) {}

  std::FILE* file_;
  const PngLibrary& library_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// Inverts `count` bytes: PBM's 1 is black, WBMP's white. Sixteen bytes at a time in a vector
// register of every target (the default build does not vectorise the plain loop itself).
void Invert(uint8_t* out, const uint8_t* in, std::size_t count) {
  using Bytes16 = uint8_t __attribute__((vector_size(16)));
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    Bytes16 low, high;
    std::memcpy(&low, in + i, 16);
    std::memcpy(&high, in + i + 16, 16);
    low = ~low;
    high = ~high;
    std::memcpy(out + i, &low, 16);
    std::memcpy(out + i + 16, &high, 16);
  }
  for (; i < count; ++i) out[i] = static_cast<uint8_t>(~in[i]);
}

// Raw PBM (P4), written in whole blocks: one system call per block whatever the row length.
// The stream gets no buffer of its own, which would split every block in two system calls.
class PbmWriter final : public ImageWriter {
 public:
  static constexpr std::size_t kBlockBytes = 64 * 1024;

  explicit PbmWriter(std::FILE* file) : file_(file), block_(new uint8_t[kBlockBytes]) {
    std::setvbuf(file_, nullptr, _IONBF, 0);
  }

  bool Begin(uint32_t width, uint32_t height) override {
    const uint32_t tailBits = width % 8;
    lastByteMask_ = static_cast<uint8_t>(tailBits == 0 ? 0xFF : 0xFF << (8 - tailBits));
    fill_ = static_cast<std::size_t>(
        std::snprintf(reinterpret_cast<char*>(block_.get()), 32, "P4\n%u %u\n", width, height));
    return true;
  }

  // The pad bits after the last pixel are written as 0, as other PBM writers do, whatever the
  // WBMP file held there.
  bool Row(const uint8_t* row, uint32_t rowBytes) override {
    if (fill_ + rowBytes < kBlockBytes) {  // the row fits, with room after it
      uint8_t* out = block_.get() + fill_;
      Invert(out, row, rowBytes);
      out[rowBytes - 1] &= lastByteMask_;
      fill_ += rowBytes;
      return true;
    }
    std::size_t done = 0;
    while (done < rowBytes) {
      const std::size_t piece = std::min<std::size_t>(rowBytes - done, kBlockBytes - fill_);
      uint8_t* out = block_.get() + fill_;
      Invert(out, row + done, piece);
      done += piece;
      fill_ += piece;
      if (done == rowBytes) out[piece - 1] &= lastByteMask_;
      if (fill_ == kBlockBytes && !Flush()) return false;
    }
    return true;
  }

  bool End() override { return Flush(); }

 private:
  bool Flush() {
    const bool ok = std::fwrite(block_.get(), 1, fill_, file_) == fill_;
    fill_ = 0;
    return ok || FailWrite();
  }

  std::FILE* file_;
  std::unique_ptr<uint8_t[]> block_;
  std::size_t fill_ = 0;
  uint8_t lastByteMask_ = 0xFF;
};

template <typename Writer>
std::unique_ptr<ImageWriter> Make(std::FILE* file) {
  return std::make_unique<Writer>(file);
}

constexpr ImageFormat kFormats[] = {
    {"png", "PNG", ".png", &Make<PngWriter>},
    {"pbm", "PBM", ".pbm", &Make<PbmWriter>},
};

bool SameInAnyCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

}  // namespace

std::span<const ImageFormat> ImageFormats() {
  return kFormats;
}

std::optional<ImageFormat> FormatFromName(std::string_view name) {
  for (const ImageFormat& format : kFormats)
    if (SameInAnyCase(name, format.name)) return format;
  return std::nullopt;
}

std::optional<ImageFormat> FormatFromPath(std::string_view path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::nullopt;
  for (const ImageFormat& format : kFormats)
    if (SameInAnyCase(path.substr(dot), format.extension)) return format;
  return std::nullopt;
}

}  // namespace znhost
