/*
 * Decides, without talking to a programmer, how a radio tuning run is to be set up and which
 * stored tuning firmware it can use. The first function runs through a chain of checks, from the
 * chip to the firmware file, and the first one that fails supplies the refusal. The second narrows
 * the stored files to the newest tuning firmware of one family and weighs its version against the
 * package's. The family number found by the first is of the kind the second filters by.
 */
#include "cli/procedures/RadioTunePlan.h"

#include <algorithm>

#include "console/Format.h"
#include "console/QRVProgMessage.h"
#include "packages/ChipFamilies.h"
#include "packages/QRVProgSign.h"
#include "packages/ShippedFirmware.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

std::variant<RadioTuneSetup, Refusal> planRadioTune(const QRVProgCpu& cpu, const std::string& freq,
                                                    std::optional<std::int64_t> channel,
                                                    std::optional<std::int64_t> power,
                                                    const std::filesystem::path& program_dir) {
  RadioTuneSetup s;
  s.chip_name = cpu.getChipName().value_or(L::STRING_VALUE_N_A);
  if (!cpu.isCrystalTuning())
    return Refusal{strprintf(L::ARGS_CMD_RADIO_TUNE_CHIP_NOT_SUPPORT_TUNE, s.chip_name.c_str()),
                   M::NUMBER_ERROR_NOT_SUPPORT_CHIP_TUNING};

  // The chip name through the package tables: its family number, and the
  // family name that names the firmware's folder.
  std::optional<std::string> family_name;
  // An unknown chip leaves the family at 0 and the name empty. That is refused only further down,
  // so a wrong region, channel or power is reported first.
  if (const auto numbers = ChipFamilies::_get_chip_family_str_to_int(s.chip_name)) {
    s.family = numbers->family;
    if (const auto names =
            ChipFamilies::_get_chip_family_int_to_str(numbers->family, numbers->chip))
      family_name = names->family;
  }
  // Built once because several checks below return this same refusal.
  const Refusal no_software{
      strprintf(L::ARGS_CMD_RADIO_TUNE_SOFT_NOT_SUPPORT_TUNE, s.chip_name.c_str()),
      M::NUMBER_ERROR_NOT_SUPPORT_SOFT_CHIP_TUNING};
  const auto bands = cpu.getRadioFreqBandNameList();
  if (!bands || bands->empty()) return no_software;

  bool found = false;
  for (const std::string& band : *bands) {
    if (band != QRVSubGig::NAME) continue;
    QRVSubGigRadiotest region(freq, channel);
    if (!region.isValidRegion()) continue;
    // A valid region with a bad channel is refused at once with the channel limits, not with the
    // list of regions.
    if (!region.isValidChannel())
      return Refusal{strprintf(L::ARGS_CMD_RADIO_TEST_CHANNEL_USE_VALID, region.getChannelMin(),
                               region.getChannelMax(), region.getRegionName().c_str()),
                     M::NUMBER_ERROR_INVALID_ARG};
    s.band = band;
    s.region = region;
    found = true;
    break;
  }
  if (!found) {
    // The regions the chip's band offers, so the user can pick one.
    std::string regions;
    // When the chip has no band of this name the list stays empty, and the line with valid regions
    // is left out.
    for (const std::string& band : *bands) {
      if (band != QRVSubGig::NAME) continue;
      for (const std::string& name : QRVSubGigRadiotest::getListRegion())
        regions += (regions.empty() ? "" : ", ") + name;
    }
    std::string text = strprintf(L::ARGS_CMD_RADIO_TUNE_NOT_SUPPORT_FREQ, freq.c_str());
    if (!regions.empty())
      text += "\n" + strprintf(L::ARGS_CMD_RADIO_TUNE_VALID_REGIONS, regions.c_str());
    return Refusal{text, M::NUMBER_ERROR_INVALID_ARG};
  }

  // A missing range becomes 0..0, which the test for min == max below turns into a refusal. The
  // default power goes through the same range check as a given one.
  const auto range = cpu.getRadioPowerHPMinMax(s.band);
  const std::int64_t min = range ? range->min : 0, max = range ? range->max : 0;
  // The default as the tuning firmware expects it (0..248 gives 124, 1..240 gives 118).
  s.power = power.value_or((max - min) / 2 - min);
  if (s.power < min || s.power > max || min == max)
    return Refusal{strprintf(L::ARGS_CMD_RADIO_TEST_POWER_USE_VALID, static_cast<int>(min),
                             static_cast<int>(max), s.region.getRegionName().c_str()),
                   M::NUMBER_ERROR_INVALID_ARG};

  if (!family_name) return no_software;
  s.firmware = program_dir / shipped::tuneRailRelativePath(*family_name);
  // The overload with an error code reports a file system error as false, so it ends in the
  // refusal and not in an exception.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(s.firmware, ec)) return no_software;
  return s;
}

TuneRailChoice chooseStoredTuneRail(const FileList& files, std::uint8_t family,
                                    std::uint32_t package_version) {
  std::vector<FileListEntry> found;
  for (const FileListEntry& e : files.md) {
    if (e.index > TUNE_RAIL_INDEX_MAX || e.info.type != QRVProgSign::PKQRV_TYPE_TUNE ||
        e.info.family != family)
      continue;
    // Keeps only the highest version seen so far. Versions 3, 5, 5, 4 in that order: 3 is taken,
    // the first 5 clears it, the second 5 joins, 4 is skipped.
    if (!found.empty() && e.info.version < found.front().info.version) continue;
    if (!found.empty() && e.info.version > found.front().info.version) found.clear();
    found.push_back(e);
  }
  // With nothing found the lambda is never called, so front() is not touched on an empty vector.
  const bool one_crc = std::all_of(found.begin(), found.end(), [&](const FileListEntry& e) {
    return e.info.crc32_hex == found.front().info.crc32_hex;
  });
  // Copies with the same CRC-32 are interchangeable, so the first stands for all of them; copies
  // that differ all stay.
  if (one_crc && found.size() > 1) found.resize(1);

  TuneRailChoice c;
  c.wanted_version = package_version;
  if (!found.empty()) c.wanted_version = std::max(package_version, found.front().info.version);
  for (const FileListEntry& e : found) {
    // All entries in `found` share one version, so they are either all removed or none is. Package
    // 7 with stored 5 wants 7, removes the stored copies and leaves `use` empty; package 4 with
    // stored 5 wants 5 and uses it.
    if (e.info.version != c.wanted_version)
      c.remove.push_back(e);
    else
      c.use = e;  // the last one of the wanted version
  }
  return c;
}

}  // namespace qrv::cli
