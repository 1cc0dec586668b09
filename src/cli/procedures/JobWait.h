#pragma once
// Waiting for the completion report of a programmer job the box runs by
// itself (production flashing, flashing a stored file): the waiting line on a
// terminal, and an overall bound after which the run ends with a clear
// message instead of polling forever.

#include <chrono>

#include "cli/App.h"
#include "console/Format.h"
#include "console/ProgressLine.h"
#include "console/QRVProgMessage.h"
#include "console/QRVProgMessageLanguage.h"
#include "console/WaitingLine.h"
#include "programmer/ReportWait.h"

namespace qrv::cli {

// Calls `wait` (one bounded wait for the report) until the report comes and
// returns it; after `bound` on the link's clock, ends the run (exit 2).
template <class Wait>
auto waitForJobReport(QrvProgrammer& prog, std::chrono::seconds bound, Wait&& wait)
    -> decltype(wait()) {
  WaitingLine line(out(), msg(), QRVProgMessageLanguage::ARGS_CMD_APP_APP_START_WAIT,
                   ProgressLine::outputIsTerminal(out()));
  const auto r =
      waitForReport(prog.channel().link().clock(), bound, wait, [&](std::size_t) { line.tick(); });
  line.clear();
  if (!r)
    failError(strprintf(QRVProgMessageLanguage::STRING_JOB_REPORT_MISSING,
                        static_cast<int>(bound.count())),
              QRVProgMessage::NUMBER_ERROR_PROGRAMMER_CMD);
  return *r;
}

}  // namespace qrv::cli
