/*
 * Checks how QRVProgCpu turns raw device information registers into a chip's name, memory map and
 * radio and tuning limits. Tests describe a chip as register values in a ChipImage, which fills
 * the address windows the model itself asks for; decode() then hands those windows back with
 * setAddrList, after which the getters can answer. Most tests take a plain EFR32ZG23 and change
 * one or two registers, so a different answer can be traced to that change. The last tests cover
 * an unknown core, a window that was not supplied and the rules for reading ranges.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "programmer/QRVProgCpu.h"

namespace qrv {
namespace {

// MODULEINFO with all bits set marks a plain chip. Any other value makes the chip a module, even
// with bit 19 set.
constexpr std::uint32_t kNotModule = 0xFFFFFFFF;

// Describes a chip by register values and fills the windows the model asks for;
// unnamed bytes read 0.
struct ChipImage {
  // Register values by address, laid into the windows with the lowest byte first.
  std::map<std::uint32_t, std::uint32_t> regs;
  std::map<std::uint32_t, std::string> text;  // raw byte runs (module name)

  // The window list comes from the model, so the cpu must have been made with a core code it
  // knows; for any other code there is no list to dereference.
  std::vector<DevinfoWindow> windows(const QRVProgCpu& cpu) const {
    auto list = *cpu.getAddrList();
    for (auto& w : list) {
      w.data.assign(w.lenght, 0);
      for (const auto& [addr, value] : regs) {
        // Works byte by byte so that a register partly or wholly outside a window is clipped and
        // never written past its data. For example, 0x00050000 at 0x0FE08000 puts the 05 at offset
        // 2.
        for (std::uint32_t i = 0; i < 4; ++i) {
          if (addr + i >= w.addr && addr + i < w.addr + w.lenght)
            w.data[addr + i - w.addr] = static_cast<std::uint8_t>(value >> (8 * i));
        }
      }
      // Text is laid in after the registers and wins where both name the same byte.
      for (const auto& [addr, bytes] : text) {
        for (std::uint32_t i = 0; i < bytes.size(); ++i) {
          if (addr + i >= w.addr && addr + i < w.addr + w.lenght)
            w.data[addr + i - w.addr] = static_cast<std::uint8_t>(bytes[i]);
        }
      }
    }
    return list;
  }
};

// Series 2 register addresses.
constexpr std::uint32_t M33_INFO = 0x0FE08000, M33_PART = 0x0FE08004, M33_MEMINFO = 0x0FE08008,
                        M33_MSIZE = 0x0FE0800C, M33_PKG = 0x0FE08010, M33_EUIL = 0x0FE08048,
                        M33_EUIH = 0x0FE0804C, M33_NAME = 0x0FE08130, M33_MODINFO = 0x0FE0814C,
                        M33_XOCAL = 0x0FE08150;
// Series 1.
constexpr std::uint32_t M4_PART = 0x0FE081FC, M4_MEMINFO = 0x0FE081E4, M4_MSIZE = 0x0FE081F8,
                        M4_EUIL = 0x0FE081F0, M4_EUIH = 0x0FE081F4, M4_MODINFO = 0x0FE081B4,
                        M4_XOCAL = 0x0FE081B8;

// For example, m33Part(3, 23, 1020) gives 0x031703FC: letter code 03, family number 0x17 and
// device 0x03FC.
std::uint32_t m33Part(unsigned letters, unsigned number, unsigned device) {
  return (letters << 24) | (number << 16) | device;
}
// For example, pkg(1, 77, 40) gives 0x00284D01. The package code is the ASCII letter used in the
// chip name, 77 being "M".
std::uint32_t pkg(unsigned grade, unsigned package, unsigned pins) {
  return grade | (package << 8) | (pins << 16);
}

// The model is created first because its core code decides which windows are needed.
QRVProgCpu decode(std::uint32_t icode, const ChipImage& image) {
  QRVProgCpu cpu(icode);
  cpu.setAddrList(image.windows(cpu));
  return cpu;
}

// The base chip that most tests copy and modify. MSIZE holds flash in its lower half and RAM in
// its upper half, both in KiB: 512 and 64.
ChipImage zg23Chip() {
  return {{{M33_INFO, 0x00050000},
           {M33_PART, m33Part(3, 23, 1020)},
           {M33_MEMINFO, 0x00000203},  // page code 3, user data 2 KiB
           {M33_MSIZE, 512 | (64u << 16)},
           {M33_PKG, pkg(1, 77, 40)},
           {M33_EUIL, 0x55667788},
           {M33_EUIH, 0x11223344},
           {M33_MODINFO, kNotModule},
           {M33_XOCAL, 0x1234}},
          {}};
}

TEST(ChipModel, Series2PlainChipDecodesNameAndMemoryMap) {
  const QRVProgCpu cpu = decode(QRVProgCpu::CPU_M33_ICODE, zg23Chip());
  EXPECT_EQ(cpu.cpuName(), "Cortex-M33");
  EXPECT_EQ(cpu.getFamilyName(), "EFR32ZG23");
  EXPECT_TRUE(cpu.isSupport());
  EXPECT_FALSE(cpu.isModule());
  EXPECT_FALSE(cpu.getHardModuleRev());
  EXPECT_EQ(cpu.getChipName(), "EFR32ZG23B020F512IM40");
  // The high register forms the upper 32 bits of the identifier.
  EXPECT_EQ(cpu.getUUID(), 0x1122334455667788ULL);
  // The product id is the upper half of INFO, 0x00050000 >> 16.
  EXPECT_EQ(cpu.getProdId(), 5u);
  EXPECT_EQ(cpu.getFlashAddr(), 0x08000000u);
  EXPECT_EQ(cpu.getFlashSize(), 512u * 1024);
  EXPECT_EQ(cpu.getRamAddr(), 0x20000000u);
  EXPECT_EQ(cpu.getRamSize(), 64u * 1024);
  EXPECT_EQ(cpu.getUserDataAddr(), 0x0FE00000u);
  EXPECT_EQ(cpu.getUserDataSize(), 2048u);
  EXPECT_EQ(cpu.getFlashPageSize(), 8192u);
  EXPECT_FALSE(cpu.isSupportBootloaderFlash());
  EXPECT_FALSE(cpu.isSupportLockBit());
  EXPECT_FALSE(cpu.getBootloaderAddr());
  EXPECT_TRUE(cpu.isSupportSe());
  EXPECT_EQ(cpu.getSeName(), "SERIES2 C3");
  EXPECT_TRUE(cpu.isCrystalTuning());
  EXPECT_EQ(cpu.getCrystalTuningMax(), 255u);
  EXPECT_TRUE(cpu.isCrystalTuningMust());
  // A plain chip reads MODULEINFO as all ones: bit 19 set, no factory value.
  EXPECT_FALSE(cpu.isCrystalTuningPreinstalled());
  EXPECT_FALSE(cpu.getCrystalTuningPreinstalled());
  EXPECT_EQ(cpu.getRadioFreqBandNameList(), (std::vector<std::string>{"Sub-GHz"}));
  EXPECT_EQ(cpu.getRadioPowerHPMin("Sub-GHz"), 1);
  EXPECT_EQ(cpu.getRadioPowerHPMax("Sub-GHz"), 240);
  // For a band the chip lacks, the single getters answer 0 while the getter for the pair answers
  // nothing, so a 0 alone does not tell a missing band from a real limit.
  EXPECT_EQ(cpu.getRadioPowerHPMax("2.4GHz"), 0);
  EXPECT_FALSE(cpu.getRadioPowerHPMinMax("2.4GHz"));
  EXPECT_EQ(cpu.getRadioPowerHPMinMax("Sub-GHz")->unit, "raw");
  EXPECT_EQ(cpu.getOffsetTokenSign(), 844u);
  EXPECT_EQ(cpu.getOffsetTokenEncrypt(), 646u);
}

TEST(ChipModel, Series2ChipNameNeedsGradeZeroOrOneAndQfn) {
  struct Case {
    std::uint32_t pkginfo;
    std::uint32_t device;
    std::optional<std::string> name;
  };
  // Device 10 has no thousands and gives A010; 2021 gives C021. Grade 0 prints as G and grade 1 as
  // I. The other rows still decode as a chip, but no name is made up for them.
  const Case cases[] = {
      {pkg(0, 77, 48), 10, "EFR32ZG23A010F512GM48"},
      {pkg(1, 77, 40), 2021, "EFR32ZG23C021F512IM40"},
      {pkg(2, 77, 40), 1020, std::nullopt},  // grade 2
      {pkg(1, 76, 40), 1020, std::nullopt},  // BGA
      {pkg(3, 81, 40), 1020, std::nullopt},
  };
  for (const auto& c : cases) {
    ChipImage image = zg23Chip();
    image.regs[M33_PKG] = c.pkginfo;
    image.regs[M33_PART] = m33Part(3, 23, c.device);
    EXPECT_EQ(decode(QRVProgCpu::CPU_M33_ICODE, image).getChipName(), c.name) << c.device;
  }
}

TEST(ChipModel, Series2FamiliesByLettersAndModuleFlag) {
  struct Case {
    unsigned letters, number;
    bool module;
    std::string family;
    bool supported;
    std::uint32_t flash_addr;
    const char* band;
  };
  // The module flag changes the family name for the same part value: letters 1 with number 21 is
  // EFR32MG21 as a chip and MGM21 as a module. MG21 also differs in its flash base, which is 0 and
  // not 0x08000000.
  const Case cases[] = {
      {3, 23, true, "ZGM23", true, 0x08000000, "Sub-GHz"},
      {1, 24, false, "EFR32MG24", true, 0x08000000, "2.4GHz"},
      {1, 21, false, "EFR32MG21", true, 0x00000000, "2.4GHz"},
      {1, 21, true, "MGM21", true, 0x00000000, "2.4GHz"},
      {2, 22, false, "EFR32BG22", false, 0, nullptr},
      {8, 28, true, "SGM28", false, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    ChipImage image = zg23Chip();
    image.regs[M33_PART] = m33Part(c.letters, c.number, 1020);
    // Bit 19 is set in the module value on purpose: it concerns factory tuning and must not make
    // the chip look plain.
    image.regs[M33_MODINFO] = c.module ? 0x00080001 : kNotModule;
    const QRVProgCpu cpu = decode(QRVProgCpu::CPU_M33_ICODE, image);
    EXPECT_EQ(cpu.getFamilyName(), c.family);
    EXPECT_EQ(cpu.isSupport(), c.supported);
    EXPECT_EQ(cpu.isModule(), c.module);
    // The band of an unsupported row is a null pointer, from which no string may be built, so it
    // is used only in this branch. The other branch checks that a family can be named and still
    // yield no memory map.
    if (c.supported) {
      EXPECT_EQ(cpu.getFlashAddr(), c.flash_addr);
      EXPECT_EQ(cpu.getRadioFreqBandNameList(), (std::vector<std::string>{c.band}));
    } else {
      EXPECT_FALSE(cpu.getFlashAddr());
      EXPECT_FALSE(cpu.getFlashSize());
      EXPECT_FALSE(cpu.getChipName());
      EXPECT_FALSE(cpu.getRadioFreqBandNameList());
      EXPECT_FALSE(cpu.isCrystalTuningMust());
    }
  }
}

TEST(ChipModel, Series2UnknownLetterCodeNamesTheMaskedPartValue) {
  ChipImage image = zg23Chip();
  image.regs[M33_PART] = m33Part(4, 23, 1020);
  const QRVProgCpu cpu = decode(QRVProgCpu::CPU_M33_ICODE, image);
  // The device number in the low 16 bits is masked off, so the name is the decimal text of
  // 0x04170000, which is 68616192.
  EXPECT_EQ(cpu.getFamilyName(), std::to_string(0x04170000));
  EXPECT_FALSE(cpu.isSupport());
}

TEST(ChipModel, Series2ModuleNames) {
  struct Case {
    unsigned letters, number;
    std::string name_bytes;
    std::optional<std::string> name;
  };
  // A name ends at a 0x00 or 0xFF byte. The explicit length of 15 keeps the zero in the string,
  // which would otherwise be cut off. The field runs from 0x0FE08130 up to MODULEINFO at
  // 0x0FE0814C, 28 bytes, so 28 letters leave no room for an end mark and no name is returned.
  const Case cases[] = {
      // The ZGM23 register holds one extra character after the ordering code.
      {3, 23, std::string("ZGM230SB27HGNX\0", 15), "ZGM230SB27HGN"},
      {1, 21, "MGM210PA32JIA\xFF", "MGM210PA32JIA"},
      {1, 21, std::string(28, 'M'), std::nullopt},  // no terminator in 28 bytes
  };
  for (const auto& c : cases) {
    ChipImage image = zg23Chip();
    image.regs[M33_PART] = m33Part(c.letters, c.number, 0);
    image.regs[M33_MODINFO] = 0x00000002;
    image.text[M33_NAME] = c.name_bytes;
    EXPECT_EQ(decode(QRVProgCpu::CPU_M33_ICODE, image).getChipName(), c.name) << c.name_bytes;
  }
}

// A clear bit 19 means that the module carries a factory tuning value; a set bit means that it has
// none, whatever XOCAL holds.
TEST(ChipModel, FactoryCrystalTuningFollowsModuleInfoBit19) {
  ChipImage image = zg23Chip();
  image.regs[M33_PART] = m33Part(3, 23, 0);
  image.regs[M33_MODINFO] = 0x00000003;
  image.regs[M33_XOCAL] = 0x1234;
  QRVProgCpu cpu = decode(QRVProgCpu::CPU_M33_ICODE, image);
  EXPECT_EQ(cpu.getHardModuleRev(), 3u);
  EXPECT_TRUE(cpu.isCrystalTuningPreinstalled());
  // Only the low byte of 0x1234 is used, in line with the maximum of 255 for this series.
  EXPECT_EQ(cpu.getCrystalTuningPreinstalled(), 0x34u);
  EXPECT_FALSE(cpu.isCrystalTuningMust());  // ZGM23 need not be tuned

  image.regs[M33_MODINFO] = 0x00080003;
  cpu = decode(QRVProgCpu::CPU_M33_ICODE, image);
  EXPECT_FALSE(cpu.isCrystalTuningPreinstalled());
  EXPECT_FALSE(cpu.getCrystalTuningPreinstalled());
}

// Series 1 packs its fields differently: the product id is in the top byte of PART and the page
// size code in the top byte of MEMINFO, above the package fields.
ChipImage zgm13(std::uint32_t family_number, std::uint32_t moduleinfo) {
  return {{{M4_PART, (7u << 24) | (family_number << 16) | 130},
           {M4_MEMINFO, (1u << 24) | pkg(0, 77, 64)},
           {M4_MSIZE, 512 | (64u << 16)},
           {M4_EUIL, 0xAABBCCDD},
           {M4_EUIH, 0x00112233},
           {M4_MODINFO, moduleinfo},
           {M4_XOCAL, 0x3FF}},
          {}};
}

TEST(ChipModel, Series1ModuleAndPlainChip) {
  QRVProgCpu cpu = decode(QRVProgCpu::CPU_M4_ICODE, zgm13(46, 0x00000000));
  EXPECT_EQ(cpu.cpuName(), "Cortex-M4");
  EXPECT_EQ(cpu.getFamilyName(), "ZGM13");
  EXPECT_TRUE(cpu.isSupport());
  EXPECT_EQ(cpu.getChipName(), "ZGM130S037HGN");
  EXPECT_EQ(cpu.getProdId(), 7u);
  EXPECT_EQ(cpu.getUUID(), 0x00112233AABBCCDDULL);
  EXPECT_EQ(cpu.getFlashAddr(), 0u);
  // Page code 1 gives 1024 << 1 = 2048.
  EXPECT_EQ(cpu.getFlashPageSize(), 2048u);
  EXPECT_EQ(cpu.getUserDataSize(), 0x800u);
  EXPECT_EQ(cpu.getBootloaderAddr(), 0x0FE10000u);
  EXPECT_EQ(cpu.getBootloaderSize(), 0x4000u);
  EXPECT_EQ(cpu.getLockBitAddr(), 0x0FE04000u);
  EXPECT_EQ(cpu.getLockBitSize(), 0x800u);
  EXPECT_FALSE(cpu.isSupportSe());
  EXPECT_FALSE(cpu.getSeName());
  EXPECT_EQ(cpu.getCrystalTuningMax(), 511u);
  // Series 1 keeps nine bits, so 0x3FF is cut to 0x1FF, the maximum of 511.
  EXPECT_EQ(cpu.getCrystalTuningPreinstalled(), 0x1FFu);
  EXPECT_EQ(cpu.getRadioPowerHPMin("Sub-GHz"), 0);
  EXPECT_EQ(cpu.getRadioPowerHPMax("Sub-GHz"), 248);
  EXPECT_EQ(cpu.getOffsetTokenSign(), 842u);

  // With a module revision of 2 in the low bits the same part gets a trailing 1 in its name; with
  // 0 it gets none.
  EXPECT_EQ(decode(QRVProgCpu::CPU_M4_ICODE, zgm13(46, 0x00080002)).getChipName(),
            "ZGM130S037HGN1");

  // The same part number 46 without the module mark is a different family, and one that is not
  // supported.
  const QRVProgCpu plain = decode(QRVProgCpu::CPU_M4_ICODE, zgm13(46, kNotModule));
  EXPECT_EQ(plain.getFamilyName(), "EFR32ZG13P");
  EXPECT_FALSE(plain.isSupport());
  EXPECT_FALSE(plain.getChipName());

  // An unknown family number becomes its own decimal text, so the name is present but useless for
  // lookups.
  EXPECT_EQ(decode(QRVProgCpu::CPU_M4_ICODE, zgm13(99, 0)).getFamilyName(), "99");
  EXPECT_EQ(decode(QRVProgCpu::CPU_M4_ICODE, zgm13(28, kNotModule)).getFamilyName(), "EFR32MG12P");
}

TEST(ChipModel, FlashPageSizeCodes) {
  // The size is 1024 shifted left by the code, so code 0 is a valid 1 KiB and not an error.
  for (const auto& [code, size] : {std::pair{1u, 2048u}, {3u, 8192u}, {0u, 1024u}}) {
    ChipImage image = zg23Chip();
    image.regs[M33_MEMINFO] = code;
    EXPECT_EQ(decode(QRVProgCpu::CPU_M33_ICODE, image).getFlashPageSize(), size) << code;
  }
}

TEST(ChipModel, UnknownCpuAnswersNothing) {
  QRVProgCpu cpu(0x0BC11477);
  EXPECT_FALSE(cpu.isSupportCpu());
  EXPECT_FALSE(cpu.cpuName());
  EXPECT_FALSE(cpu.getAddrList());
  // Windows are supplied all the same, to show that their data is not interpreted when the core is
  // unknown.
  cpu.setAddrList({{0x0FE08000, 20, Bytes(20, 0x11)}});
  EXPECT_FALSE(cpu.getFamilyName());
  EXPECT_FALSE(cpu.isSupport());
  EXPECT_FALSE(cpu.isModule());
  EXPECT_FALSE(cpu.getUUID());
  EXPECT_FALSE(cpu.getProdId());
  EXPECT_FALSE(cpu.getFlashSize());
  EXPECT_FALSE(cpu.getChipName());
  EXPECT_FALSE(cpu.isCrystalTuning());
  EXPECT_EQ(cpu.getCrystalTuningMin(), 0u);
  EXPECT_EQ(cpu.getCrystalTuningMax(), 0u);
  EXPECT_FALSE(cpu.isCrystalTuningPreinstalled());
  EXPECT_EQ(cpu.getRadioPowerHPMax("Sub-GHz"), 0);
  EXPECT_FALSE(cpu.getOffsetTokenSign());
  // This offset is the same as for the known chip above, so it does not depend on the core.
  EXPECT_EQ(cpu.getOffsetTokenEncrypt(), 646u);
}

// Shows that registers fail one by one: what was in the lost window is unknown, and the identifier
// from another window still decodes.
TEST(ChipModel, MissingPartWindowLeavesFamilyUndecoded) {
  QRVProgCpu cpu(QRVProgCpu::CPU_M33_ICODE);
  auto windows = zg23Chip().windows(cpu);
  windows.erase(windows.begin());  // the window holding DEVINFO_PART
  cpu.setAddrList(windows);
  EXPECT_FALSE(cpu.getFamilyName());
  EXPECT_FALSE(cpu.isSupport());
  EXPECT_FALSE(cpu.getProdId());
  EXPECT_EQ(cpu.getUUID(), 0x1122334455667788ULL);
  EXPECT_FALSE(cpu.isModule());  // MODULEINFO reads all ones
}

TEST(ChipModel, RegisterReadsNeedOneWindowHoldingTheWholeRange) {
  QRVProgCpu cpu(QRVProgCpu::CPU_M33_ICODE);
  // The third window overlaps the first two and is filled with 9, so the bytes returned show which
  // window answered. The first one in list order that holds the whole range is used.
  cpu.setAddrList({{0x100, 4, {1, 2, 3, 4}}, {0x104, 4, {5, 6, 7, 8}}, {0x100, 8, Bytes(8, 9)}});
  EXPECT_EQ(cpu._get_devinfo_info_data(0x101, 2), (Bytes{2, 3}));
  EXPECT_EQ(cpu._get_devinfo_info_data(0x104, 4), (Bytes{5, 6, 7, 8}));
  // Spanning the first two windows: only the third holds it whole.
  EXPECT_EQ(cpu._get_devinfo_info_data(0x102, 4), (Bytes{9, 9, 9, 9}));
  // This range ends at 0x10A, past the last window's end at 0x108, and the next one ends exactly
  // where the windows begin. Neither may return a partial result.
  EXPECT_FALSE(cpu._get_devinfo_info_data(0x106, 4));
  EXPECT_FALSE(cpu._get_devinfo_info_data(0xFC, 4));
}

}  // namespace
}  // namespace qrv
