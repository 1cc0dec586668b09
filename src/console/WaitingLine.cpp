#include "console/WaitingLine.h"

#include <utility>

namespace qrv {

WaitingLine::WaitingLine(Output& out, const QRVProgMessage& m, std::string status, bool redraw)
    : out_(out), msg_(m), status_(std::move(status)), redraw_(redraw) {
  // Where nothing is redrawn, the status is said once: a log of the run
  // shows what the programmer was doing during the gap.
  if (!redraw_ || out_.mode() == OutputMode::Json) out_.emit(WaitingEvent{status_});
}

void WaitingLine::tick() {
  if (!redraw_) return;
  out_.write("\r" + msg_.print_wait(status_, drawn_));
  ++drawn_;
}

void WaitingLine::clear() {
  if (!redraw_ || drawn_ == 0) return;
  out_.write("\r" + msg_.print_wait_clear(status_, drawn_ - 1) + "\r");
  drawn_ = 0;
}

}  // namespace qrv
