// Where a converted image goes: a temporary file beside the target, renamed over it only when
// everything was written, or standard output. Image writers put rows into it one at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <png.h>

namespace znhost {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary file unless Commit succeeded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // "-" is standard output; an existing target that is not a regular file (a device, a pipe)
  // is written in place. `error` gets the cause.
  bool Open(const std::string& target, std::string* error);
  std::FILE* File() const { return file_; }
  bool Commit(std::string* error);
  void Discard();

 private:
  std::string target_;
  std::string temporary_;  // empty when writing in place
  std::FILE* file_ = nullptr;
  bool standardOutput_ = false;
};

enum class ImageFormat { Png, Pbm };

// Writes 1-bit rows as they come from the module: MSB leftmost, 0 black, 1 white.
class ImageWriter {
 public:
  virtual ~ImageWriter() = default;
  virtual bool Begin(uint32_t width, uint32_t height) = 0;
  virtual bool Row(const uint8_t* row, uint32_t rowBytes) = 0;
  virtual bool End() = 0;
};

std::unique_ptr<ImageWriter> MakeWriter(ImageFormat format, std::FILE* file);

}  // namespace znhost
