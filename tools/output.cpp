#include "output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>

namespace znhost {

namespace {

// The temporary file of the conversion under way, removed if the tool is interrupted.
char gTemporary[4096];

extern "C" void RemoveTemporaryAndDie(int signal) {
  if (gTemporary[0] != '\0') unlink(gTemporary);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void WatchSignals(const std::string& temporary) {
  std::snprintf(gTemporary, sizeof gTemporary, "%s", temporary.c_str());
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, RemoveTemporaryAndDie);
}

void ForgetSignals() {
  gTemporary[0] = '\0';
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, SIG_DFL);
}

}  // namespace

OutputFile::~OutputFile() {
  Discard();
}

bool OutputFile::Open(const std::string& target, std::string* error) {
  target_ = target;
  if (target == "-") {
    standardOutput_ = true;
    file_ = stdout;
    return true;
  }
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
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
  std::string pattern = directory + "." + name + ".znhost-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  temporary_ = path.data();
  WatchSignals(temporary_);
  // mkstemp makes the file private; the result gets the permissions a new file would get.
  const mode_t mask = umask(0);
  umask(mask);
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

bool OutputFile::Commit(std::string* error) {
  if (file_ == nullptr) return false;
  bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  int cause = errno;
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
  ForgetSignals();
  return true;
}

void OutputFile::Discard() {
  if (file_ != nullptr && !standardOutput_) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
    ForgetSignals();
  }
}

namespace {

// libpng reports errors by jumping back to the setjmp of the call under way; no C++ object
// with a destructor lives in the frames it jumps across.
class PngWriter final : public ImageWriter {
 public:
  explicit PngWriter(std::FILE* file) : file_(file) {}
  ~PngWriter() override {
    if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
  }

  bool Begin(uint32_t width, uint32_t height) override {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &OnError, &OnWarning);
    if (png_ == nullptr) return false;
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, file_);
    png_set_IHDR(png_, info_, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png_, info_);
    return true;
  }

  bool Row(const uint8_t* row, uint32_t) override {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_row(png_, row);
    return true;
  }

  bool End() override {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_end(png_, nullptr);
    return true;
  }

 private:
  static void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
  static void OnWarning(png_structp, png_const_charp) {}

  std::FILE* file_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// Raw PBM (P4): in PBM a 1 bit is black, so every byte is inverted.
class PbmWriter final : public ImageWriter {
 public:
  explicit PbmWriter(std::FILE* file) : file_(file) {}

  bool Begin(uint32_t width, uint32_t height) override {
    inverted_.resize((width + 7) / 8);
    const uint32_t tailBits = width % 8;
    lastByteMask_ = static_cast<uint8_t>(tailBits == 0 ? 0xFF : 0xFF << (8 - tailBits));
    return std::fprintf(file_, "P4\n%u %u\n", width, height) > 0;
  }

  // PBM's 1 is black, WBMP's white. The pad bits after the last pixel are written as 0, as other
  // PBM writers do, whatever the WBMP file held there.
  bool Row(const uint8_t* row, uint32_t rowBytes) override {
    uint8_t* out = inverted_.data();  // a local pointer lets the loop run without reloads
    for (uint32_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(~row[i]);
    if (rowBytes != 0) out[rowBytes - 1] &= lastByteMask_;
    return std::fwrite(out, 1, rowBytes, file_) == rowBytes;
  }

  bool End() override { return std::ferror(file_) == 0; }

 private:
  std::FILE* file_;
  std::vector<uint8_t> inverted_;
  uint8_t lastByteMask_ = 0xFF;
};

}  // namespace

std::unique_ptr<ImageWriter> MakeWriter(ImageFormat format, std::FILE* file) {
  if (format == ImageFormat::Png) return std::make_unique<PngWriter>(file);
  return std::make_unique<PbmWriter>(file);
}

}  // namespace znhost
