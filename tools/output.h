// Where a converted image goes: a temporary file beside the target, renamed over it only when
// everything was written, or standard output. Image writers put rows into it one at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace znhost {

// A target is written whole or not at all: a new file or a replaced regular file through a
// temporary file in the same folder, named or renamed to the target only when complete; a name of
// one of the tool's own descriptors (/dev/stdout, /proc/self/fd/N) on that descriptor; another
// file that is not a regular file (a device, a FIFO, a socket) in place. A symbolic link to a
// regular file stays a link: the file it points to is replaced.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary file unless Commit succeeded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // "-" is standard output. `error` gets the cause.
  bool Open(const std::string& target, std::string* error);
  std::FILE* File() const { return file_; }
  bool Commit(std::string* error);
  void Discard();

 private:
  bool OpenTemporary(mode_t mode, std::string* error);
  bool Publish(int* cause);  // gives the unnamed file its name
  std::string path_;         // the file written: the target, its links followed
  std::string temporary_;    // empty when writing in place or to an unnamed file
  int slot_ = -1;            // where the temporary file is listed for the signal handler
  bool unnamed_ = false;     // a file without a name until Commit: nothing to remove, ever
  std::FILE* file_ = nullptr;
  bool standardOutput_ = false;
};

// How a target appears in messages: "-" is standard output.
std::string OutputLabel(const std::string& target);

enum class ImageFormat { Png, Pbm };

// "png" or "pbm" in any case, or the extension of a file name.
bool FormatFromName(std::string name, ImageFormat* format);
bool FormatFromPath(const std::string& path, ImageFormat* format);
const char* Extension(ImageFormat format);

// Writes 1-bit rows as they come from the module: MSB leftmost, 0 black, 1 white. A call that
// answers false leaves the cause in Error().
class ImageWriter {
 public:
  virtual ~ImageWriter() = default;
  virtual bool Begin(uint32_t width, uint32_t height) = 0;
  virtual bool Row(const uint8_t* row, uint32_t rowBytes) = 0;
  virtual bool End() = 0;
  const std::string& Error() const { return error_; }

 protected:
  bool Fail(const std::string& why);
  bool FailWrite();  // the cause is errno's

 private:
  std::string error_;
};

std::unique_ptr<ImageWriter> MakeWriter(ImageFormat format, std::FILE* file);

}  // namespace znhost
