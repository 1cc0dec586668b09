#pragma once
// The programmer firmware update: the signed profile is read and verified,
// the programmer's SE image, bootloader and application are compared with it,
// newer images are downloaded, checked and written into the programmer's
// system slots. "update" runs it with messages and a question; the silent
// check in front of device commands runs it without either.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/parse/Args.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "packages/StoragePackage.h"

namespace qrv::cli {

// Pause after each system slot is written, and the SE's own update time.
inline constexpr double UPDATE_SLOT_PAUSE_S = 0.5;
inline constexpr double UPDATE_SE_TIME_S = 5.0;

// After a reboot or the switch to its bootloader, the programmer that does not
// answer yet after the fixed pause (or still runs its application after the
// switch) is asked again for its board information for this long: a busy
// host or a slow start must not end an update half-way. Each unanswered
// question costs the link's retries (about 3 s), so this allows a few.
inline constexpr std::chrono::milliseconds UPDATE_PROGRAMMER_READY_TIMEOUT{10000};
// Pause between two questions.
inline constexpr std::chrono::milliseconds UPDATE_PROGRAMMER_READY_POLL{100};

// The profile location of a run: `option` (update -p) when given, else
// QRV_PROG7_UPDATE_PROFILE when set and not empty, else the one built in;
// empty when there is none.
std::string updateProfileLocation(const std::optional<std::string>& option);

// The check and update against the profile at `location`. With
// `show_messages` false it asks nothing (the caller discards the output).
// Ends the run through exitRun on every failure; returns when done.
void _func_argparse_update(const ParsedArgs& args, bool show_messages, const std::string& location);

// Loads a download, checks its SHA-256 against `checksum` (exactly, lower
// case) and decodes it as a package of `type`: 46 on a checksum mismatch, 27
// when it does not decode or is of another type.
PreparedPackage func_argparse_update_decode(const std::string& location,
                                            const std::string& checksum, std::uint8_t type);

// Writes one system slot: programmer into its bootloader, slot size check,
// upload, and for the SE slot the wait for the SE's own update.
// The programmer connected and in its bootloader (switched there when it was
// not, with the settling pause), and the record of one of its system slots.
struct SystemSlotSession {
  ProgrammerConnection conn;
  ProgrammerSlotRecord slot;
};
SystemSlotSession openSystemSlot(const ParsedArgs& args, std::uint8_t slot);

void func_argparse_update_load_slot(const ParsedArgs& args, std::uint8_t slot,
                                    const PreparedPackage& package);

}  // namespace qrv::cli
