#pragma once
// The name of every option and positional argument that a handler reads,
// declared once: the command table registers the option under this name and
// the handler reads it back with the same constant. A misspelt name is a
// compile error, and reading a name the chosen command did not declare throws
// (see ParsedArgs), so an option can never silently read as "not given".
//
// An option is named by its long option string ("--device"), a positional
// argument by its bare name ("filename").

#include <string_view>

namespace qrv::cli::opt {

// Device options of every command that talks to the programmer.
inline constexpr std::string_view device = "--device";
inline constexpr std::string_view baudrate = "--baudrate";
// With several programmers at once: stop the others at the first failure.
inline constexpr std::string_view failFast = "--fail-fast";
// The update's question answered for every programmer.
inline constexpr std::string_view yes = "--yes";

// Positional arguments.
inline constexpr std::string_view filename = "filename";
inline constexpr std::string_view package = "package";
inline constexpr std::string_view path = "path";

// Flash commands.
inline constexpr std::string_view address = "--address";
inline constexpr std::string_view length = "--length";
inline constexpr std::string_view data = "--data";
inline constexpr std::string_view outFile = "--outFile";

// Keys, slots and presets.
inline constexpr std::string_view index = "--index";
inline constexpr std::string_view slot_index = "--slot_index";
inline constexpr std::string_view name = "--name";
inline constexpr std::string_view autoFlash = "--auto";

// Package commands and the update.
inline constexpr std::string_view profile = "--profile";
inline constexpr std::string_view output = "--output";
inline constexpr std::string_view pkqrvObj = "--pkqrvObj";
inline constexpr std::string_view chip = "--chip";
inline constexpr std::string_view baseAddr = "--baseAddr";
inline constexpr std::string_view seVersion = "--seVersion";
inline constexpr std::string_view type = "--type";

// Production flashing.
inline constexpr std::string_view firmwareIndex = "--firmwareIndex";
inline constexpr std::string_view bootloaderIndex = "--bootloaderIndex";
inline constexpr std::string_view keyIndex = "--keyIndex";
inline constexpr std::string_view seIndex = "--seIndex";
inline constexpr std::string_view options = "--options";
inline constexpr std::string_view userData = "--userData";
inline constexpr std::string_view deviceProfile = "--deviceProfile";
inline constexpr std::string_view qrCodeDir = "--qrCodeDir";

// Programmer configuration.
inline constexpr std::string_view sapi = "--sapi";
inline constexpr std::string_view swd = "--swd";
inline constexpr std::string_view uart = "--uart";
inline constexpr std::string_view pti = "--pti";
inline constexpr std::string_view reset = "--reset";
inline constexpr std::string_view action = "--action";
inline constexpr std::string_view timestamp = "--timestamp";

// Radio tests and tuning.
inline constexpr std::string_view mode = "--mode";
inline constexpr std::string_view freq = "--freq";
inline constexpr std::string_view channel = "--channel";
inline constexpr std::string_view power = "--power";
inline constexpr std::string_view timeout = "--timeout";
inline constexpr std::string_view packet = "--packet";

// Listing the ports that may be programmers.
inline constexpr std::string_view all = "--all";
inline constexpr std::string_view noProbe = "--no-probe";
inline constexpr std::string_view host = "--host";

// The web serial bridge.
inline constexpr std::string_view ip_port = "--ip_port";
inline constexpr std::string_view ip_device = "--ip_device";

// The production ledger.
inline constexpr std::string_view format = "--format";
inline constexpr std::string_view since = "--since";
inline constexpr std::string_view until = "--until";
inline constexpr std::string_view box = "--box";
inline constexpr std::string_view dsk = "--dsk";
inline constexpr std::string_view failed = "--failed";
inline constexpr std::string_view importLog = "--import";

}  // namespace qrv::cli::opt
