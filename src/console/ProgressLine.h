#pragma once
// The progress line of a transfer. On a terminal the bar is redrawn in place
// after a carriage return; otherwise (a log file, a pipe, CI) a plain bar
// line is printed at most once per ten percent, so the output never fills
// with carriage returns.

#include "console/Output.h"
#include "console/QRVProgMessage.h"

namespace qrv {

class ProgressLine {
 public:
  ProgressLine(Output& out, const QRVProgMessage& m, bool redraw);
  // Standard output is a terminal and the sink writes to it.
  static bool outputIsTerminal(Output& out);

  // The whole percentage done; values outside 0..100 are clamped.
  void update(int percent);
  // Ends a redrawn line with a line break; nothing when nothing was drawn.
  void finish();

 private:
  Output& out_;
  const QRVProgMessage& msg_;
  bool redraw_;
  int last_ = -1;  // last percentage drawn (redraw) or last decade printed
};

}  // namespace qrv
