#pragma once
// The decisions of the radio tuning set-up that need no programmer: whether
// the connected chip can be tuned, which region, channel and power, where the
// tuning firmware for its family lies, and which stored copies of that
// firmware to keep, remove or use. radioTune acts on them; each refusal comes
// with its message and exit code.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/Refusal.h"
#include "programmer/QRVProgCpu.h"
#include "programmer/QRVRadio.h"
#include "programmer/QrvProgrammer.h"

namespace qrv::cli {

struct RadioTuneSetup {
  std::string chip_name;    // "N/A" when the chip has none
  std::uint8_t family = 0;  // package-format family number
  std::string band;         // "Sub-GHz"
  QRVSubGigRadiotest region{std::string(), std::nullopt};
  std::int64_t power = 0;
  std::filesystem::path firmware;  // the shipped tuning firmware package
};

// Chip, band, region, channel, power and the firmware file, in that order.
// `channel` and `power` as given on the command line.
std::variant<RadioTuneSetup, Refusal> planRadioTune(const QRVProgCpu& cpu, const std::string& freq,
                                                    std::optional<std::int64_t> channel,
                                                    std::optional<std::int64_t> power,
                                                    const std::filesystem::path& program_dir);

// Highest relative storage index a stored tuning firmware may have: the
// same bound as the packages of a product.
inline constexpr std::uint32_t TUNE_RAIL_INDEX_MAX =
    static_cast<std::uint32_t>(QrvProgrammer::SAPI_SLOT_INDEX_MAX_RANGE);

struct TuneRailChoice {
  std::uint32_t wanted_version = 0;
  std::vector<FileListEntry> remove;  // stored copies of another version
  std::optional<FileListEntry> use;   // a stored copy of the wanted version
};

// Among the stored files: the tuning firmwares of the family, only those of
// the highest version (one when they all share a CRC-32). The wanted version
// is the package's, or a newer stored one's.
TuneRailChoice chooseStoredTuneRail(const FileList& files, std::uint8_t family,
                                    std::uint32_t package_version);

}  // namespace qrv::cli
