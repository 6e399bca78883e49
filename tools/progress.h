// Standard error: one line per error, and a progress bar for conversions that take a while,
// drawn between reads (rows of one large image) or between files (a folder's worth). An error
// written while a bar is drawn ends the bar's line first; every thread may write.
#pragma once

#include <cstdint>
#include <string>

namespace znhost {

// "znhost: " and the message, on a line of its own.
void Report(const std::string& message);

class Progress {
 public:
  // A bar for the rows of one image: shown only when standard error is a terminal, the image
  // has more than kLargePixels pixels and the user did not ask for quiet.
  static constexpr uint64_t kLargePixels = 4'000'000;
  static Progress ForRows(const std::string& label, uint32_t width, uint32_t height, bool quiet);
  // A bar that counts files: shown whenever standard error is a terminal, unless quiet.
  static Progress ForFiles(uint64_t files, bool quiet);

  Progress(Progress&& other) noexcept;
  Progress& operator=(Progress&&) = delete;
  ~Progress();
  bool Shown() const { return shown_; }
  // Rows after which the host answers 1 to EndOfRow to regain control and redraw.
  uint32_t Step() const { return step_; }
  void Draw(uint64_t done);

 private:
  Progress(std::string label, uint64_t total, bool files, bool shown);

  std::string label_;
  uint64_t total_;
  bool files_;
  bool shown_;
  uint32_t step_ = 0;
  int drawnPercent_ = -1;
};

}  // namespace znhost
