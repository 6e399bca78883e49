// The decoding side of the loader, which no protocol reaches into: the file arrives on a
// descriptor as a forward-only stream, the module reads it through hostlib's Decoder, and the
// rows land as 8-bit gray (0 black, 255 white) in a memfd that the client can seal. Each answer
// is a value or a Failure carrying the words every host of the project uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hostlib/decoder.h"
#include "hostlib/input.h"
#include "hostlib/module.h"
#include "peer_connection.h"

namespace glycin_loader {

struct Failure {
  enum class Kind { Loading, UnsupportedFormat, OutOfMemory, Internal };
  Kind kind = Kind::Loading;
  std::string text;
};

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// One byte a pixel, rows `stride` bytes apart.
struct GrayPixels {
  OwnedFd memfd;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
};

class WbmpImage {
 public:
  // `connection`, the client's socket, is watched for hang-up while the source has nothing to
  // give: a stalled source does not outlive the client that sent it.
  WbmpImage(const hostlib::Module& module, int connection);
  ~WbmpImage();
  WbmpImage(const WbmpImage&) = delete;
  WbmpImage& operator=(const WbmpImage&) = delete;

  // Takes the file's descriptor and reads up to the first row: false with `failure` set when the
  // module cannot be used or refuses the file.
  bool Open(OwnedFd source, ImageSize* size, Failure* failure);
  // Every row, into a new memfd, unmapped when this returns.
  bool Pixels(GrayPixels* pixels, Failure* failure);

 private:
  const hostlib::Module& module_;
  int connection_;
  OwnedFd source_;
  hostlib::Input input_;
  std::unique_ptr<hostlib::Decoder> decoder_;
  bool opened_ = false;
  bool read_ = false;
};

}  // namespace glycin_loader
