/*
 * Draws a transfer's progress and remembers the last value shown, so that repeated calls with the
 * same value print nothing.
 */
#include "console/ProgressLine.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace qrv {

ProgressLine::ProgressLine(Output& out, const QRVProgMessage& m, bool redraw)
    : out_(out), msg_(m), redraw_(redraw) {}

bool ProgressLine::outputIsTerminal(Output& out) {
  return &out.stream() == &std::cout && ::isatty(STDOUT_FILENO) == 1;
}

void ProgressLine::update(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (redraw_) {
    if (percent == last_) return;
    last_ = percent;
    out_.write("\r" + msg_.print_progress(percent));
    return;
  }
  // Starting from -1, 3% prints a line as decade 0, 9% prints nothing and 10% prints the next.
  const int decade = percent / 10;
  if (decade <= last_) return;
  last_ = decade;
  out_.print(msg_.print_progress(percent));
}

void ProgressLine::finish() {
  if (redraw_ && last_ >= 0) out_.write("\n");
  // Resets the object for another transfer.
  last_ = -1;
}

}  // namespace qrv
