// The image formats convert writes, and their writers, which put rows into an output one at a
// time (output_file.h says where the output goes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace znhost {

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
