#pragma once
// Constants of the tool itself: its version, the online manual and the pause
// after rebooting the programmer.

#include <chrono>

#ifndef QRV_HELP_URL
#error "QRV_HELP_URL (the manual's address) is set by the build"
#endif

namespace qrv::cli {

// Four two-digit decimal groups; shown in the top-level help and compared with
// the newest published version by the update procedure.
inline constexpr const char* MY_VERSION = "00.00.10.00";

// The online manual; a command's anchor follows as "#" and the command word.
inline constexpr const char* HELP_URL = QRV_HELP_URL;

// Pause after rebooting the programmer or switching it to its bootloader.
inline constexpr std::chrono::milliseconds TIME_SLEEP_REBOOT{100};

// A developer build registers the maintenance commands (update_app,
// update_bootloader, update_se); a release build rejects them as unknown.
#ifdef QRV_DEVELOPER_BUILD
inline constexpr bool DEVELOPER_BUILD = true;
#else
inline constexpr bool DEVELOPER_BUILD = false;
#endif

}  // namespace qrv::cli
