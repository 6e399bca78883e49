#include "output.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

namespace znhost {

namespace {

// The temporary files being written, one slot per file at a time, removed if the tool is
// interrupted. A slot is read by the signal handler only once its path is complete.
constexpr int kSlots = 256;
struct TemporarySlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 listed
  char path[PATH_MAX] = {};
};
// Zero at load time, so that only the slots in use are ever touched.
constinit TemporarySlot gTemporaries[kSlots];
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void RemoveTemporariesAndDie(int signal) {
  for (TemporarySlot& slot : gTemporaries)
    if (slot.state.load() == 2) unlink(slot.path);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

int ListTemporary(const std::string& path) {
  static std::once_flag watching;
  std::call_once(watching, [] {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
      std::signal(signal, RemoveTemporariesAndDie);
  });
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!gTemporaries[i].state.compare_exchange_strong(expected, 1)) continue;
    std::snprintf(gTemporaries[i].path, sizeof gTemporaries[i].path, "%s", path.c_str());
    gTemporaries[i].state.store(2);
    return i;
  }
  return -1;  // more files at once than slots: still written, not removed on a signal
}

void UnlistTemporary(int slot) {
  if (slot >= 0) gTemporaries[slot].state.store(0);
}

}  // namespace

OutputFile::~OutputFile() {
  Discard();
}

std::string OutputLabel(const std::string& target) {
  return target == "-" ? "standard output" : target;
}

bool OutputFile::Open(const std::string& target, std::string* error) {
  target_ = target;
  if (target == "-") {
    standardOutput_ = true;
    file_ = stdout;
    return true;
  }
  struct stat existing {};
  const bool exists = stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    if (S_ISDIR(existing.st_mode)) {
      *error = "is a directory";
      return false;
    }
    file_ = std::fopen(target.c_str(), "wb");
    if (file_ == nullptr) *error = std::strerror(errno);
    return file_ != nullptr;
  }
  const std::size_t slash = target.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
#ifdef O_TMPFILE
  // A new target is written as a file with no name, named only once complete: an interrupt
  // leaves nothing behind, and the folder changes once per file instead of twice, which is
  // what limits many conversions into one folder.
  if (!exists) {
    const int unnamed =
        open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed >= 0) {
      file_ = fdopen(unnamed, "wb");
      if (file_ == nullptr) {
        *error = std::strerror(errno);
        close(unnamed);
        return false;
      }
      unnamed_ = true;
      return true;
    }
  }
#endif
  std::string pattern = directory + "." + name + ".znhost-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  temporary_ = path.data();
  slot_ = ListTemporary(temporary_);
  // mkstemp makes the file private; the result gets the permissions a new file would get.
  static const mode_t mask = [] {
    const mode_t current = umask(0);
    umask(current);
    return current;
  }();
  fchmod(fd, 0666 & ~mask);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    *error = std::strerror(errno);
    close(fd);
    Discard();
    return false;
  }
  return true;
}

bool OutputFile::Publish(int* cause) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fileno(file_));
  if (linkat(AT_FDCWD, self, AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != EEXIST) {
    *cause = errno;
    return false;
  }
  // The target appeared meanwhile: a name of our own, then over it.
  const std::size_t slash = target_.find_last_of('/');
  const std::string spare = target_.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." +
                            target_.substr(slash == std::string::npos ? 0 : slash + 1) +
                            ".znhost-" + std::to_string(getpid());
  unlink(spare.c_str());
  if (linkat(AT_FDCWD, self, AT_FDCWD, spare.c_str(), AT_SYMLINK_FOLLOW) != 0 ||
      std::rename(spare.c_str(), target_.c_str()) != 0) {
    *cause = errno;
    unlink(spare.c_str());
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (file_ == nullptr) return false;
  bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  int cause = errno;
  if (ok && unnamed_) ok = Publish(&cause);
  if (!standardOutput_) {
    if (std::fclose(file_) != 0 && ok) {
      ok = false;
      cause = errno;
    }
    file_ = nullptr;
  }
  if (ok && !temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    ok = false;
    cause = errno;
  }
  if (!ok) {
    *error = std::strerror(cause != 0 ? cause : EIO);
    Discard();
    return false;
  }
  temporary_.clear();
  unnamed_ = false;
  UnlistTemporary(slot_);
  slot_ = -1;
  return true;
}

void OutputFile::Discard() {
  if (file_ != nullptr && !standardOutput_) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
    UnlistTemporary(slot_);
    slot_ = -1;
  }
}

bool FormatFromName(std::string name, ImageFormat* format) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name == "png")
    *format = ImageFormat::Png;
  else if (name == "pbm")
    *format = ImageFormat::Pbm;
  else
    return false;
  return true;
}

bool FormatFromPath(const std::string& path, ImageFormat* format) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return FormatFromName(path.substr(dot + 1), format);
}

const char* Extension(ImageFormat format) {
  return format == ImageFormat::Png ? ".png" : ".pbm";
}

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

}  // namespace

std::unique_ptr<ImageWriter> MakeWriter(ImageFormat format, std::FILE* file) {
  if (format == ImageFormat::Png) return std::make_unique<PngWriter>(file);
  return std::make_unique<PbmWriter>(file);
}

}  // namespace znhost
