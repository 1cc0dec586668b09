#pragma once
// Transitional: stands in for the shared command-layer names until they land.

#include <string>
#include <string_view>

#include "cli/App.h"
#include "cli/Connection.h"
#include "console/Output.h"
#include "console/QRVProgMessage.h"

namespace qrv::cli {

[[noreturn]] inline void failError(const std::string& text, int code) {
  out().print(msg().print_error(text));
  exitRun(code);
}

namespace opt {
inline constexpr std::string_view filename = "filename";
inline constexpr std::string_view index = "--index";
inline constexpr std::string_view package = "package";
inline constexpr std::string_view slot_index = "--slot_index";
}  // namespace opt

}  // namespace qrv::cli
