#include "cli/App.h"

#include "console/Format.h"
#include "console/QRVProgMessage.h"

namespace qrv::cli {

namespace {
// Shown by commands whose handler is not part of this build.
constexpr const char* kCommandNotAvailable = "The command \"%s\" is not available in this build";
}  // namespace

void exitRun(int code) {
  throw Exit{code};
}

QRVProgMessage& msg() {
  static QRVProgMessage instance;
  return instance;
}

void failError(const std::string& text, int code) {
  out().print(msg().print_error(text));
  exitRun(code);
}

void failWarning(const std::string& text, int code) {
  out().print(msg().print_warning(text));
  exitRun(code);
}

void notAvailable(const char* command) {
  failError(strprintf(kCommandNotAvailable, command), QRVProgMessage::NUMBER_ERROR_INVALID_ARG);
}

}  // namespace qrv::cli
