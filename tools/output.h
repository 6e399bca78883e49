// The image formats convert writes, and their writers, which put rows into an output one at a
// time (output_file.h says where the output goes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace znhost {

class ImageWriter;

// An output format: a row of ImageFormats(), the one list of them, which --format, the help,
// the messages and the completion read.
struct ImageFormat {
  std::string_view name;       // as --format takes it, in any case: "png"
  std::string_view label;      // in the help and messages: "PNG"
  std::string_view extension;  // of the files written, and told from a name in any case: ".png"
  std::unique_ptr<ImageWriter> (*makeWriter)(std::FILE* file);
};

// The formats, the first the one convert -o writes unless --format says otherwise.
std::span<const ImageFormat> ImageFormats();

// The format --format NAME names, or the one a file name's extension does.
std::optional<ImageFormat> FormatFromName(std::string_view name);
std::optional<ImageFormat> FormatFromPath(std::string_view path);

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

inline std::unique_ptr<ImageWriter> MakeWriter(const ImageFormat& format, std::FILE* file) {
  return format.makeWriter(file);
}

}  // namespace znhost
