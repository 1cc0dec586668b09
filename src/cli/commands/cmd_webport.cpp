// "webPort": lends the target's UART, tunnelled through the programmer, to
// web pages and other tools over WebSocket until the user types the stop word
// or the process gets SIGINT or SIGTERM.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "base/Text.h"
#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/GracefulTerminator.h"
#include "cli/commands/Handlers.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "console/Format.h"
#include "console/Output.h"
#include "programmer/WebSerialService.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

namespace {

// The wait loop's round: how soon a stop word, a signal or a service that
// ended is noticed.
constexpr int kWaitRoundMs = 100;
constexpr int kTcpPortMax = 65535;
// Remote ports of other computers reach the bridge: every interface.
constexpr const char* kListenAddress = "0.0.0.0";
// A line longer than this is not the stop word; the excess is dropped.
constexpr std::size_t kMaxLine = 256;

// This computer's name, as other computers on the network may know it.
std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

bool isStopWord(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return lower(line) == L::ARGS_CMD_WEB_PORT_INPUT_STOP;
}

// Reads standard input without blocking the wait loop: whole lines only.
class ConsoleLines {
 public:
  // Waits up to `ms` for input; true when a complete line was taken into `line`.
  bool next(int ms, std::string& line) {
    if (takeLine(line)) return true;
    if (eof_) {
      ::poll(nullptr, 0, ms);
      return false;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      eof_ = true;  // no console: only a signal stops the bridge
      return false;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
    if (pending_.size() > kMaxLine && pending_.find('\n') == std::string::npos)
      pending_.erase(0, pending_.size() - kMaxLine);
    return takeLine(line);
  }

 private:
  bool takeLine(std::string& line) {
    const auto nl = pending_.find('\n');
    if (nl == std::string::npos) return false;
    line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    return true;
  }
  std::string pending_;
  bool eof_ = false;
};

}  // namespace

void func_argparse_web_port(const ParsedArgs& args) {
  const std::int64_t port = args.integer(opt::ip_port).value_or(WebSerialService::PORT_DEFAULT);
  const std::string device =
      args.text(opt::ip_device).value_or(WebSerialService::DEVICE_NAME_DEFAULT);
  if (port < 0 || port > kTcpPortMax)
    failError(strprintf(L::ARGS_CMD_WEB_PORT_IP_PORT_INCVALID_ARG, 0, kTcpPortMax),
              M::NUMBER_ERROR_INVALID_ARG);

  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  // No SWD connection of an earlier run may stay active under the tunnel.
  func_argparse_chip_error_cmd(prog, prog.swdFullStop());

  GracefulTerminator terminator;
  ProgrammerUartDevice uart(prog);
  {
    WebSerialService service(kListenAddress, static_cast<int>(port), device, uart);
    service.start();
    if (!service.isRunning()) {
      const std::string where = std::string(kListenAddress) + ":" + std::to_string(port);
      const std::string reason = service.listenError();
      failError(strprintf(L::ARGS_CMD_WEB_PORT_LISTEN_FAILED, where.c_str(), reason.c_str()),
                M::NUMBER_ERROR_NOT_OPEN_PORT);
    }
    showInfo(strprintf(L::ARGS_CMD_WEB_PORT_LOCAL_ADDR, service.getLocalAdress().c_str()));
    // The page: on this computer without the token unless the setting
    // fixed one; for other computers always with it.
    showInfo(strprintf(L::ARGS_CMD_WEB_PORT_PAGE_LOCAL,
                       service.pageAddress("localhost", service.key().everyone).c_str()));
    showInfo(
        strprintf(L::ARGS_CMD_WEB_PORT_PAGE_REMOTE, service.pageAddress(hostName(), true).c_str()));
    const PromptEvent prompt{
        strprintf(L::ARGS_CMD_WEB_PORT_INPUT, L::ARGS_CMD_WEB_PORT_INPUT_STOP)};
    out().emit(prompt);
    ConsoleLines console;
    std::string line;
    while (service.isRunning() && !terminator.wasStopped()) {
      if (!console.next(kWaitRoundMs, line)) continue;
      if (isStopWord(line)) break;
      out().emit(prompt);
    }
    out().print("");
    service.stop();
  }
  // The service thread has ended: the connection is this thread's again.
  func_argparse_chip_error_cmd(prog, prog.swdFullStop());
}

}  // namespace qrv::cli
