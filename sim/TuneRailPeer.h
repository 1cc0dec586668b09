#pragma once
// The radio tuning firmware as it answers on the target's UART once the
// target's main flash holds its image: Serial API frames, acknowledged, with
// the extension function 0xFB for probe (the image's identity text), board
// information (the image's version) and radio stop.

#include <cstdint>
#include <optional>
#include <vector>

#include "packages/PackageBytes.h"
#include "packages/ShippedFirmware.h"
#include "sim/TargetChip.h"

namespace qrv::sim {

// The tuning firmware in the target's main flash, if there is one.
std::optional<shipped::TuneRailImageInfo> runningTuneRail(const TargetChip& target);

// What the firmware sends back for the bytes the host wrote: an ACK (or NAK)
// per frame and the reply frames. `pending` keeps the start of a frame that
// is not complete yet; `served` gets the subcommand of every command answered.
Bytes tuneRailAnswer(const shipped::TuneRailImageInfo& image, ByteView in, Bytes& pending,
                     std::vector<std::uint8_t>& served);

}  // namespace qrv::sim
