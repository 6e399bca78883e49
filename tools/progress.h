// A progress bar on standard error for conversions of large images, drawn between reads.
#pragma once

#include <cstdint>
#include <string>

namespace znhost {

class Progress {
 public:
  // Shown only when standard error is a terminal, the image has more than kLargePixels pixels
  // and the user did not ask for quiet.
  static constexpr uint64_t kLargePixels = 4'000'000;

  Progress(const std::string& label, uint32_t width, uint32_t height, bool quiet);
  ~Progress();
  bool Shown() const { return shown_; }
  // Rows after which the host answers 1 to EndOfRow to regain control and redraw.
  uint32_t Step() const { return step_; }
  void Draw(uint32_t rows);

 private:
  std::string label_;
  uint32_t height_;
  uint32_t step_ = 0;
  bool shown_ = false;
  int drawnPercent_ = -1;
};

}  // namespace znhost
