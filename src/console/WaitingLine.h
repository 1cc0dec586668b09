#pragma once
// The waiting indicator of a long programmer job: on a terminal one line, the
// status text with a turning mark, redrawn in place after a carriage return
// and blanked when the wait ends. Elsewhere (a pipe, a log file, CI) the
// status is printed once as a plain line, so the output never fills with
// carriage returns; in JSON mode it is one waiting event.

#include <cstddef>
#include <string>

#include "console/Output.h"
#include "console/QRVProgMessage.h"

namespace qrv {

class WaitingLine {
 public:
  WaitingLine(Output& out, const QRVProgMessage& m, std::string status, bool redraw);

  // Draws the next turn of the indicator.
  void tick();
  // Blanks the drawn line and leaves the cursor at its start; nothing when
  // nothing was drawn.
  void clear();

 private:
  Output& out_;
  const QRVProgMessage& msg_;
  std::string status_;
  bool redraw_;
  std::size_t drawn_ = 0;  // turns drawn so far
};

}  // namespace qrv
