/*
 * Writes error lines and progress bars to standard error, where one mutex covers both the output
 * and the flag that a bar is on the line. Report ends such a line before its message, and the next
 * Draw puts the bar on a fresh one. A Progress comes from ForRows or ForFiles, and its destructor
 * ends the line last drawn.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace znhost {

namespace {

std::mutex gStandardError;
bool gBarOnLine = false;  // the cursor stands after a bar

}  // namespace

void Report(const std::string& message) {
  const std::lock_guard<std::mutex> lock(gStandardError);
  if (gBarOnLine) std::fputc('\n', stderr);
  gBarOnLine = false;
  std::fprintf(stderr, "znhost: %s\n", message.c_str());
}

Progress Progress::ForRows(const std::string& label, uint32_t width, uint32_t height, bool quiet) {
  const bool shown =
      !quiet && isatty(STDERR_FILENO) != 0 && uint64_t{width} * height > kLargePixels;
  Progress progress(label, height, false, shown);
  // At least 1, since short images divide to 0: 1000 rows give a step of 5, 150 rows a step of 1.
  if (shown) progress.step_ = std::max<uint32_t>(1, height / 200);
  return progress;
}

Progress Progress::ForFiles(uint64_t files, bool quiet) {
  return Progress("convert", files, true, !quiet && isatty(STDERR_FILENO) != 0);
}

Progress::Progress(std::string label, uint64_t total, bool files, bool shown)
    : label_(std::move(label)), total_(total), files_(files), shown_(shown) {}

Progress::Progress(Progress&& other) noexcept
    : label_(std::move(other.label_)),
      total_(other.total_),
      files_(other.files_),
      shown_(other.shown_),
      step_(other.step_),
      drawnPercent_(other.drawnPercent_) {
  // Keeps the moved-from object's destructor from ending a line that the new owner still draws on.
  other.shown_ = false;
}

Progress::~Progress() {
  if (!shown_ || drawnPercent_ < 0) return;
  const std::lock_guard<std::mutex> lock(gStandardError);
  if (gBarOnLine) std::fputc('\n', stderr);
  gBarOnLine = false;
}

void Progress::Draw(uint64_t done) {
  if (!shown_) return;
  constexpr int kWidth = 40;
  // The floor of 1 avoids dividing by zero when there are no rows or files.
  const int percent = static_cast<int>(done * 100 / std::max<uint64_t>(total_, 1));
  // An unchanged percentage is drawn again only after Report has ended the bar's line.
  const std::lock_guard<std::mutex> lock(gStandardError);
  // Workers finish files in any order: a bar never goes back.
  if (percent < drawnPercent_ || (percent == drawnPercent_ && gBarOnLine)) return;
  drawnPercent_ = percent;
  // At 33 percent, 13 marks and 27 spaces.
  const int filled = percent * kWidth / 100;
  std::fprintf(stderr, "\r%s [%.*s%*s] ", label_.c_str(), filled,
               "########################################", kWidth - filled, "");
  if (files_)
    std::fprintf(stderr, "%llu of %llu files", static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total_));
  else
    std::fprintf(stderr, "%3d%%", percent);
  std::fflush(stderr);
  gBarOnLine = true;
}

}  // namespace znhost
