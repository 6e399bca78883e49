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
#include <random>
#include <vector>

#include "host_common.h"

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
    // A signal the user chose to ignore (nohup, a background job) stays ignored.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      struct sigaction current {};
      if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
      struct sigaction removing {};
      removing.sa_handler = RemoveTemporariesAndDie;
      sigemptyset(&removing.sa_mask);
      sigaction(signal, &removing, nullptr);
    }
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

std::string FolderPart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string NamePart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME.znhost-XXXXXX" beside `path`, NAME cut short so that the whole is a name the folder can
// hold whenever NAME is.
std::string TemporaryName(const std::string& path) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t kAdded = 15;  // ".", ".znhost-" and six letters
  thread_local std::mt19937_64 random{std::random_device{}() ^
                                      (uint64_t(getpid()) << 32 | uint64_t(gettid()))};
  std::string name =
      FolderPart(path) + "." + NamePart(path).substr(0, NAME_MAX - kAdded) + ".znhost-";
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() < 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// N when `path` is one of the process's own descriptor names (/proc/self/fd/N, /dev/fd/N, or
// /proc/PID/fd/N with its own PID), whatever links lead to that folder; -1 otherwise, and
// `*other` is set for another process's descriptor.
int OwnDescriptorNamed(const std::string& path, bool* other) {
  *other = false;
  const std::string name = NamePart(path);
  std::string folder = FolderPart(path);
  if (!AllDigits(name) || folder.size() < 2) return -1;
  folder.pop_back();
  const int fd = std::atoi(name.c_str());
  if (folder == "/proc/self/fd" || folder == "/proc/thread-self/fd" || folder == "/dev/fd")
    return fd;
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved) == nullptr) return -1;
  // /proc/PID/fd or /proc/PID/task/TID/fd
  const std::string real = resolved;
  if (!real.starts_with("/proc/") || !real.ends_with("/fd")) return -1;
  const std::string middle = real.substr(6, real.size() - 9);
  const std::string pid = middle.substr(0, middle.find('/'));
  const std::string rest = middle.substr(pid.size());
  if (!AllDigits(pid) ||
      (!rest.empty() && !(rest.starts_with("/task/") && AllDigits(rest.substr(6)))))
    return -1;
  if (std::atoi(pid.c_str()) == getpid()) return fd;
  *other = true;
  return -1;
}

struct Destination {
  enum class Kind { New, Replace, InPlace, Descriptor } kind = Kind::New;
  std::string path;         // New, Replace, InPlace: the file, links followed
  struct stat existing {};  // Replace: what it is now
  int descriptor = -1;      // Descriptor
};

// Follows the target's links one by one, to see what is written and how.
bool Resolve(const std::string& target, Destination* destination, std::string* error) {
  std::string current = target;
  for (int hop = 0; hop < 40; ++hop) {
    bool other = false;
    const int fd = OwnDescriptorNamed(current, &other);
    if (fd >= 0) {
      if (StandardDescriptorClosed(fd)) {
        *error = ClosedMessage(fd);
        return false;
      }
      destination->kind = Destination::Kind::Descriptor;
      destination->descriptor = fd;
      return true;
    }
    if (other) {
      destination->kind = Destination::Kind::InPlace;
      destination->path = current;
      return true;
    }
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0) {
      if (errno == ENOENT && hop == 0) {
        destination->kind = Destination::Kind::New;
        destination->path = target;
        return true;
      }
      *error = errno == ENOENT ? "a dangling symbolic link" : std::strerror(errno);
      return false;
    }
    if (S_ISLNK(status.st_mode)) {
      char link[PATH_MAX];
      const ssize_t length = readlink(current.c_str(), link, sizeof link);
      if (length < 0 || length == sizeof link) {
        *error = std::strerror(length < 0 ? errno : ENAMETOOLONG);
        return false;
      }
      const std::string next(link, static_cast<std::size_t>(length));
      current = next.starts_with('/') ? next : FolderPart(current) + next;
      continue;
    }
    if (S_ISDIR(status.st_mode)) {
      *error = "is a directory";
      return false;
    }
    destination->kind =
        S_ISREG(status.st_mode) ? Destination::Kind::Replace : Destination::Kind::InPlace;
    destination->path = current;
    destination->existing = status;
    return true;
  }
  *error = std::strerror(ELOOP);
  return false;
}

// The owner, group and permission bits of `existing`, as far as this process may give them: a
// bit is never given to a group or owner other than the one that had it.
void KeepOwnerAndMode(int fd, const struct stat& existing) {
  mode_t mode = existing.st_mode & 07777;
  if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
    mode &= ~mode_t{S_ISUID | S_ISGID};
    if (fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0) mode &= ~mode_t{S_IRWXG};
  }
  fchmod(fd, mode);
}

}  // namespace

OutputFile::~OutputFile() {
  Discard();
}

std::string OutputLabel(const std::string& target) {
  return target == "-" ? "standard output" : target;
}

// A named temporary file beside path_, listed for removal on an interrupt before it exists.
bool OutputFile::OpenTemporary(mode_t mode, std::string* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = TemporaryName(path_);
    slot_ = ListTemporary(temporary_);
    const int fd =
        open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      file_ = fdopen(fd, "wb");
      if (file_ != nullptr) return true;
      *error = std::strerror(errno);
      close(fd);
      Discard();
      return false;
    }
    const int cause = errno;
    UnlistTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
    if (cause != EEXIST) {
      *error = std::strerror(cause);
      return false;
    }
  }
  *error = std::strerror(EEXIST);
  return false;
}

bool OutputFile::Open(const std::string& target, std::string* error) {
  if (target == "-") {
    if (StandardDescriptorClosed(STDOUT_FILENO)) {
      *error = ClosedMessage(STDOUT_FILENO);
      return false;
    }
    standardOutput_ = true;
    file_ = stdout;
    return true;
  }
  Destination destination;
  if (!Resolve(target, &destination, error)) return false;
  path_ = destination.path;
  switch (destination.kind) {
    case Destination::Kind::Descriptor: {
      const int fd = fcntl(destination.descriptor, F_DUPFD_CLOEXEC, 3);
      file_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
      if (file_ == nullptr) {
        *error = std::strerror(errno);
        if (fd >= 0) close(fd);
      }
      return file_ != nullptr;
    }
    case Destination::Kind::InPlace: {
      int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd < 0 && errno == ENXIO && S_ISSOCK(destination.existing.st_mode))
        fd = ConnectSocket(path_);
      file_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
      if (file_ == nullptr) {
        *error = std::strerror(errno);
        if (fd >= 0) close(fd);
      }
      return file_ != nullptr;
    }
    case Destination::Kind::Replace:
      if (!OpenTemporary(0600, error)) return false;
      KeepOwnerAndMode(fileno(file_), destination.existing);
      return true;
    case Destination::Kind::New: break;
  }
#ifdef O_TMPFILE
  // A new target is written as a file with no name, named only once complete: an interrupt
  // leaves nothing behind, and the folder changes once per file instead of twice, which is
  // what limits many conversions into one folder. It is named through /proc/self/fd: without
  // /proc, a named temporary file instead.
  const std::string folder = FolderPart(path_);
  const int unnamed =
      open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (unnamed >= 0) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", unnamed);
    if (access(self, F_OK) == 0) {
      file_ = fdopen(unnamed, "wb");
      if (file_ == nullptr) {
        *error = std::strerror(errno);
        close(unnamed);
        return false;
      }
      unnamed_ = true;
      return true;
    }
    close(unnamed);
  }
#endif
  return OpenTemporary(0666, error);
}

bool OutputFile::Publish(int* cause) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fileno(file_));
  if (linkat(AT_FDCWD, self, AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != EEXIST) {
    *cause = errno;
    return false;
  }
  // The target appeared meanwhile: a name of our own, then over it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string spare = TemporaryName(path_);
    if (linkat(AT_FDCWD, self, AT_FDCWD, spare.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      *cause = errno;
      return false;
    }
    if (std::rename(spare.c_str(), path_.c_str()) != 0) {
      *cause = errno;
      unlink(spare.c_str());
      return false;
    }
    return true;
  }
  *cause = EEXIST;
  return false;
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
  if (ok && !temporary_.empty() && std::rename(temporary_.c_str(), path_.c_str()) != 0) {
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
