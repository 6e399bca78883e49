#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace znhost {

Progress::Progress(const std::string& label, uint32_t width, uint32_t height, bool quiet)
    : label_(label), height_(height) {
  shown_ =
      !quiet && isatty(STDERR_FILENO) != 0 && static_cast<uint64_t>(width) * height > kLargePixels;
  if (shown_) step_ = std::max<uint32_t>(1, height / 200);
}

Progress::~Progress() {
  if (shown_ && drawnPercent_ >= 0) std::fputc('\n', stderr);
}

void Progress::Draw(uint32_t rows) {
  if (!shown_) return;
  constexpr int kWidth = 40;
  const int percent = static_cast<int>(uint64_t{rows} * 100 / std::max<uint32_t>(height_, 1));
  if (percent == drawnPercent_) return;
  drawnPercent_ = percent;
  const int filled = percent * kWidth / 100;
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
               "########################################", kWidth - filled, "", percent);
  std::fflush(stderr);
}

}  // namespace znhost
