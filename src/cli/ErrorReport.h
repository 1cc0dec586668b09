#pragma once
// The common error report that ends a run on a failed programmer request.
// Each function here that ends the run does so through exitRun; the
// programmer connection closes when its owner is destroyed on the way out.

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/Events.h"
#include "console/QRVProgMessage.h"
#include "programmer/QrvProgrammer.h"

namespace qrv::cli {

// Nothing when `result` succeeded; otherwise prints the failed-request text
// (as a warning for last status 77, else as an error), then `blocks`,
// reboots the programmer when asked and ends the run with 56 (status 77) or 2.
// After a stop signal it ends the run silently, whatever the result.
void func_argparse_chip_error_cmd(QrvProgrammer& prog, const SapiResult& result,
                                  const std::vector<ReportBlock>& blocks = {}, bool reboot = false);
// The record of a successful request, taken out of its result: the one way
// to check a reply and use it. A failed request, or a reply whose record is
// missing, ends the run with the common error report above.
template <class T>
T need(QrvProgrammer& prog, ValueResult<T> result, const std::vector<ReportBlock>& blocks = {},
       bool reboot = false);
template <class T>
T need(QrvProgrammer& prog, SlotResult<T> result, const std::vector<ReportBlock>& blocks = {},
       bool reboot = false);
BoardInfo need(QrvProgrammer& prog, BoardInfoResult result,
               const std::vector<ReportBlock>& blocks = {}, bool reboot = false);
KeyList need(QrvProgrammer& prog, KeyListResult result, const std::vector<ReportBlock>& blocks = {},
             bool reboot = false);

// The failed-request text of a result.
std::string func_get_cmd_err(const SapiResult& result);

// "<capability> supported by the programmer, but ...", an empty line and the
// failed request: a capability the programmer reports failed to answer.
std::string capabilityFailureText(const char* capability, const SapiResult& failed);

// Several messages in one error box.
MessageEvent errorBox(std::initializer_list<std::string> messages);

// A request of the SWD connection failed: its text and the "no SWD
// connection" message in one error box, then exit 3.
[[noreturn]] void failSwdConnection(const SapiResult& failed);

namespace detail {
// A successful reply without its record counts as a reply of the wrong length.
template <class R, class T>
T takeRecord(QrvProgrammer& prog, R& result, std::optional<T>& record,
             const std::vector<ReportBlock>& blocks, bool reboot) {
  if (result.ok() && !record) result.errcode = ERRCODE_WRONG_DATA_LEN;
  func_argparse_chip_error_cmd(prog, result, blocks, reboot);
  return std::move(*record);
}
}  // namespace detail

template <class T>
T need(QrvProgrammer& prog, ValueResult<T> result, const std::vector<ReportBlock>& blocks,
       bool reboot) {
  return detail::takeRecord(prog, result, result.value, blocks, reboot);
}
template <class T>
T need(QrvProgrammer& prog, SlotResult<T> result, const std::vector<ReportBlock>& blocks,
       bool reboot) {
  return detail::takeRecord(prog, result, result.slot, blocks, reboot);
}

}  // namespace qrv::cli
