// The information commands: "info" (the programmer), "chipInfo" (the target
// chip and its memory map), "chipRadio" (the target's radio) and "chipSupport"
// (the chip families the tool and the programmer can work with). None of them
// changes anything on the programmer or the target.

#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/commands/Handlers.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "cli/procedures/TargetConnection.h"
#include "cli/reports/InfoReport.h"
#include "cli/reports/ReportText.h"
#include "console/Format.h"
#include "console/Output.h"
#include "packages/QRVProgSign.h"
#include "programmer/QRVDeviceSn.h"
#include "programmer/QRVRadio.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;

namespace {

// A family row of "chipSupport": the name beside its chips, then an empty line.
ReportRow familyRow(const QRVProgSign::FamilyInfo& family) {
  std::vector<std::string> chips(family.chips.begin(), family.chips.end());
  chips.emplace_back("\n");
  return ReportRow::multi({family.name}, std::move(chips));
}

}  // namespace

void func_argparse_info(const ParsedArgs& args) {
  ProgrammerConnection conn = func_programmer_connect(args);
  showInfoReport(func_argparse_info_print_text(*conn.prog, conn.board_info, conn.options), true);
}

void func_argparse_chip(const ParsedArgs& args) {
  TargetSession s = openTargetSession(args, TargetPreset::ChipReport);
  QrvProgrammer& prog = s.prog();
  const QRVProgCpu& cpu = s.cpu();
  const std::string na = L::STRING_VALUE_N_A;

  ReportBlock b{L::STRING_CAPTION_CHIP, {}};
  auto& rows = b.message_list;
  rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_ICODE, strprintf("0x%08X", cpu.icode()));
  rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_CPU, cpu.cpuName().value_or(na));
  rows.emplace_back(L::STRING_CAPTION_LOCK, L::STRING_VALUE_FALSE);
  if (cpu.isModule()) {
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_MODULE, L::STRING_VALUE_TRUE);
    const auto rev = cpu.getHardModuleRev();
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_HARD_MODULE_REV, rev ? std::to_string(*rev) : na);
  } else {
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_MODULE, L::STRING_VALUE_FALSE);
  }
  const auto uuid = cpu.getUUID();
  rows.emplace_back(L::STRING_CAPTION_UUID,
                    uuid ? strprintf("%016llX", static_cast<unsigned long long>(*uuid)) : na);
  const auto prod = cpu.getProdId();
  rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_PRODUCTION_ID, prod ? std::to_string(*prod) : na);
  rows.emplace_back(L::STRING_CAPTION_FAMILY, cpu.getFamilyName().value_or(na));
  if (cpu.isSupport()) {
    rows.emplace_back(L::STRING_CAPTION_CHIP, cpu.getChipName().value_or(na));
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_FLASH_PAGE_SIZE,
                      chipSizeText(cpu.getFlashPageSize()));
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_FLASH_ADDR, addrText(cpu.getFlashAddr()));
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_FLASH_SIZE, chipSizeText(cpu.getFlashSize()));
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_RAM_ADDR, addrText(cpu.getRamAddr()));
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_RAM_SIZE, chipSizeText(cpu.getRamSize()));
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_USER_DATA_ADDR, addrText(cpu.getUserDataAddr()));
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_USER_DATA_SIZE,
                      chipSizeText(cpu.getUserDataSize()));
    if (cpu.isSupportBootloaderFlash()) {
      rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_BOOTLOADER_ADDR,
                        addrText(cpu.getBootloaderAddr()));
      rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_BOOTLOADER_SIZE,
                        chipSizeText(cpu.getBootloaderSize()));
    }
    if (cpu.isSupportLockBit()) {
      rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_LOCK_ADDR, addrText(cpu.getLockBitAddr()));
      rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_LOCK_SIZE, chipSizeText(cpu.getLockBitSize()));
    }
    if (cpu.isSupportSe()) {
      const auto se = prog.swdGetVersionSe();
      rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_VERSION_SE,
                        se.ok() ? versionText(*se.value) : na);
      if (const auto name = cpu.getSeName())
        rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_NAME_SE, *name);
    } else {
      // A family without a secure element says so where the SE rows would stand.
      rows.emplace_back(L::STRING_CAPTION_SE, L::STRING_VALUE_FALSE);
    }
  }
  showReport({b});
  s.finish();
}

void func_argparse_chip_radio(const ParsedArgs& args) {
  TargetSession s = openTargetSession(args, TargetPreset::ChipReport);
  const QRVProgCpu& cpu = s.cpu();
  if (cpu.isSupport()) {
    const std::string na = L::STRING_VALUE_N_A;
    ReportBlock b{L::STRING_CAPTION_RADIO, {}};
    auto& rows = b.message_list;
    if (cpu.isCrystalTuning()) {
      rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_CRYSTAL_TUNING,
                        strprintf("%s (%u - %u)", L::STRING_VALUE_YES, cpu.getCrystalTuningMin(),
                                  cpu.getCrystalTuningMax()));
      if (cpu.isCrystalTuningPreinstalled()) {
        const auto value = cpu.getCrystalTuningPreinstalled();
        rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_CRYSTAL_TUNING_VALUE,
                          value ? std::to_string(*value) + " (PCB modules)" : na);
      } else {
        rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_CRYSTAL_TUNING_MUST,
                          cpu.isCrystalTuningMust() ? L::STRING_VALUE_YES : L::STRING_VALUE_NOT);
      }
    }
    const std::vector<std::string> bands =
        cpu.getRadioFreqBandNameList().value_or(std::vector<std::string>{});
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_RADIO_FREQ_BAND_NAME,
                      bands.empty() ? na : joined(bands, ", "));
    for (const std::string& band : bands) {
      const auto power = cpu.getRadioPowerHPMinMax(band);
      rows.emplace_back(
          strprintf(L::STRING_CHIP_CAPTION_LEFT_RADIO_FREQ_BAND_POWER, band.c_str()),
          power ? strprintf("%d - %d %s", power->min, power->max, power->unit.c_str()) : na);
      const auto regions = QRVRadio::getListSupportRegionForBand(band);
      rows.emplace_back(strprintf(L::STRING_CHIP_CAPTION_LEFT_RADIO_FREQ_BAND_REGION, band.c_str()),
                        regions.empty() ? na : joined(regions, ", "));
    }
    showReport({b});
  }
  s.finish();
}

void func_argparse_chip_support(const ParsedArgs& args) {
  if (!args.text(opt::device)) {
    ReportBlock b{L::ARGS_CMD_CHIP_SUPPORT_CAPTION_ONLY_SOFTWARE, {}};
    for (const auto& family : QRVProgSign::FAMILIES) b.message_list.push_back(familyRow(family));
    showReport({b});
    return;
  }
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  const auto mask = need(prog, prog.getSupportFamily());
  ReportBlock b{L::ARGS_CMD_CHIP_SUPPORT_CAPTION_HARDWARE_SOFTWARE, {}};
  for (const auto& family : QRVProgSign::FAMILIES) {
    if (QrvProgrammer::supportFamilyTest(mask, family.value)) {
      b.message_list.push_back(familyRow(family));
    } else {
      b.message_list.emplace_back(family.name, L::ARGS_CMD_CHIP_SUPPORT_UN_SUPPORT_PROGRAMMER);
    }
  }
  // Family 255 means "unknown" and is never listed.
  for (unsigned f = 0; f < QRVProgSign::FAMILY_UNKNOWN; ++f) {
    if (QrvProgrammer::unSupportFamilyTest(mask, f)) {
      b.message_list.emplace_back(std::to_string(f), L::ARGS_CMD_CHIP_SUPPORT_UN_SUPPORT_SOFT);
    }
  }
  showReport({b});
}

}  // namespace qrv::cli
