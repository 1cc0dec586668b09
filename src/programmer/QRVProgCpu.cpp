/*
 * Turns raw device-information words read from a chip into its family, memory layout, radio limits
 * and part name. The constructor picks a CPU record by icode; getAddrList then says which windows
 * to read, and setAddrList takes them back filled and resolves the family from them. The getters
 * look values up in the static tables or decode them from the stored windows through reg32. They
 * return nothing, zero or false while the CPU, family or window they need is missing, so
 * setAddrList has to run before the family-dependent ones.
 */
#include "programmer/QRVProgCpu.h"

#include <cstdio>

#include "programmer/QRVRadio.h"

namespace qrv {

namespace {

constexpr std::uint32_t kRamAddr = 0x20000000;
constexpr std::uint32_t kUserDataAddr = 0x0FE00000;

// lo and hi are both inclusive: bits 16 to 23 of 0x002E0000 give 0x2E. A full 32-bit field needs
// its own mask because shifting a 32-bit value by 32 is undefined.
std::uint32_t bits(std::uint32_t v, unsigned lo, unsigned hi) {
  const unsigned width = hi - lo + 1;
  const std::uint32_t mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
  return (v >> lo) & mask;
}

}  // namespace

// Built once on first use and never changed, which cpu_ and family_ rely on, since they point into
// it. The entries are filled by position, so a value added or moved must follow the order of the
// record's fields. A family row takes effect only if its name equals the one setAddrList composes.
const std::vector<CpuRecord>& QRVProgCpu::CPU_ARRAY() {
  static const std::vector<CpuRecord> table = {
      {
          CPU_M4_ICODE,
          "Cortex-M4",
          CPU_M4_DEVINFO_BASE,
          true,
          0,
          511,
          0x34A,
          {{0x0FE081B4, 8, {}}, {0x0FE081E4, 28, {}}},
          CpuFamilyRule::DeviceFamilyNumber,
          24,
          {std::nullopt, 0x0FE081FC, 0x0FE081E4, 0x0FE081F8, 0x0FE081E4, 0x0FE081F0, 0x0FE081F4,
           std::nullopt, 0x0FE081B4, 0x0FE081B8},
          {
              {"ZGM13",
               0,
               0x00000000,
               kRamAddr,
               kUserDataAddr,
               0x800,
               CpuArea{0x0FE10000, 0x4000},
               CpuArea{0x0FE04000, 0x800},
               false,
               nullptr,
               false,
               {{QRVRadio::FREQ_SUB_GIG_NAME, 0, 248}}},
          },
      },
      {
          CPU_M33_ICODE,
          "Cortex-M33",
          CPU_M33_DEVINFO_BASE,
          true,
          0,
          255,
          0x34C,
          {{0x0FE08000, 20, {}}, {0x0FE08048, 8, {}}, {0x0FE08130, 36, {}}},
          CpuFamilyRule::FamilyLetter,
          0,
          {0x0FE08000, 0x0FE08004, 0x0FE08008, 0x0FE0800C, 0x0FE08010, 0x0FE08048, 0x0FE0804C,
           0x0FE08130, 0x0FE0814C, 0x0FE08150},
          {
              {"EFR32MG24",
               5,
               0x08000000,
               kRamAddr,
               kUserDataAddr,
               std::nullopt,
               std::nullopt,
               std::nullopt,
               true,
               "SERIES2 C4",
               false,
               {{QRVRadio::FREQ_2_4_GIG_NAME, 0, 180}}},
              {"ZGM23",
               2,
               0x08000000,
               kRamAddr,
               kUserDataAddr,
               std::nullopt,
               std::nullopt,
               std::nullopt,
               true,
               "SERIES2 C3",
               false,
               {{QRVRadio::FREQ_SUB_GIG_NAME, 1, 240}}},
              {"EFR32MG21",
               1,
               0x00000000,
               kRamAddr,
               kUserDataAddr,
               std::nullopt,
               std::nullopt,
               std::nullopt,
               true,
               "SERIES2 C1",
               false,
               {{QRVRadio::FREQ_2_4_GIG_NAME, 1, 240}}},
              {"MGM21",
               3,
               0x00000000,
               kRamAddr,
               kUserDataAddr,
               std::nullopt,
               std::nullopt,
               std::nullopt,
               true,
               "SERIES2 C1",
               false,
               {{QRVRadio::FREQ_2_4_GIG_NAME, 1, 240}}},
              {"EFR32ZG23",
               4,
               0x08000000,
               kRamAddr,
               kUserDataAddr,
               std::nullopt,
               std::nullopt,
               std::nullopt,
               true,
               "SERIES2 C3",
               true,
               {{QRVRadio::FREQ_SUB_GIG_NAME, 1, 240}}},
          },
      },
  };
  return table;
}

// Maps a device family number to a name, with a second name for modules. Row 46 is the only one
// that has it: a module becomes ZGM13, which CPU_ARRAY lists, while a plain chip becomes
// EFR32ZG13P, which it does not.
const std::vector<QRVProgCpu::Series1Family>& QRVProgCpu::CPU_FAMILY_ARRAY() {
  static const std::vector<Series1Family> table = {
      {16, "EFR32MG1P", nullptr},   {17, "EFR32MG1B", nullptr},   {18, "EFR32MG1V", nullptr},
      {19, "EFR32BG1P", nullptr},   {20, "EFR32BG1B", nullptr},   {21, "EFR32BG1V", nullptr},
      {25, "EFR32FG1P", nullptr},   {26, "EFR32FG1B", nullptr},   {27, "EFR32FG1V", nullptr},
      {28, "EFR32MG12P", nullptr},  {29, "EFR32MG12B", nullptr},  {30, "EFR32MG12V", nullptr},
      {31, "EFR32BG12P", nullptr},  {32, "EFR32BG12B", nullptr},  {33, "EFR32BG12V", nullptr},
      {37, "EFR32FG12P", nullptr},  {38, "EFR32FG12B", nullptr},  {39, "EFR32FG12V", nullptr},
      {40, "EFR32MG13P", nullptr},  {41, "EFR32MG13B", nullptr},  {42, "EFR32MG13V", nullptr},
      {43, "EFR32BG13P", nullptr},  {44, "EFR32BG13B", nullptr},  {45, "EFR32BG13V", nullptr},
      {46, "EFR32ZG13P", "ZGM13"},  {47, "EFR32ZG13L", nullptr},  {48, "EFR32ZG13S", nullptr},
      {49, "EFR32FG13P", nullptr},  {50, "EFR32FG13B", nullptr},  {51, "EFR32FG13V", nullptr},
      {52, "EFR32MG14P", nullptr},  {53, "EFR32MG14B", nullptr},  {54, "EFR32MG14V", nullptr},
      {58, "EFR32ZG14P", nullptr},  {61, "EFR32FG14P", nullptr},  {62, "EFR32FG14B", nullptr},
      {63, "EFR32FG14V", nullptr},  {71, "EFM32G", nullptr},      {72, "EFM32GG", nullptr},
      {73, "EFM32TG", nullptr},     {74, "EFM32LG", nullptr},     {75, "EFM32WG", nullptr},
      {76, "EFM32ZG", nullptr},     {77, "EFM32HG", nullptr},     {81, "EFM32PG1B", nullptr},
      {83, "EFM32JG1B", nullptr},   {85, "EFM32PG12B", nullptr},  {87, "EFM32JG12B", nullptr},
      {100, "EFM32GG11B", nullptr}, {103, "EFM32TG11B", nullptr}, {106, "EFM32GG12B", nullptr},
      {120, "EZR32LG", nullptr},    {121, "EZR32WG", nullptr},    {122, "EZR32HG", nullptr},
  };
  return table;
}

std::optional<std::string> QRVProgCpu::familyLetters(unsigned code) {
  switch (code) {
    case 0:
      return "FG";
    case 1:
      return "MG";
    case 2:
      return "BG";
    case 3:
      return "ZG";
    case 5:
      return "PG";
    case 7:
      return "MR";
    case 8:
      return "SG";
    default:
      return std::nullopt;
  }
}

// An icode that matches no record leaves cpu_ unset, and the getters then answer as for an unknown
// chip.
QRVProgCpu::QRVProgCpu(std::uint32_t icode) : icode_(icode) {
  for (const auto& cpu : CPU_ARRAY()) {
    if (cpu.icode == icode) cpu_ = &cpu;
  }
}

std::optional<std::string> QRVProgCpu::cpuName() const {
  if (!cpu_) return std::nullopt;
  return std::string(cpu_->name);
}

std::optional<std::vector<DevinfoWindow>> QRVProgCpu::getAddrList() const {
  if (!cpu_) return std::nullopt;
  return cpu_->DEVINFO_LIST_ADDR;
}

void QRVProgCpu::setAddrList(std::vector<DevinfoWindow> windows) {
  if (!cpu_) return;
  // Stored first because reg32 and isModule below read from them. The old family is dropped before
  // the part register is looked up, so a failed lookup cannot leave a previous chip's family in
  // place.
  windows_ = std::move(windows);
  family_name_.reset();
  family_ = nullptr;

  const auto part = reg32(cpu_->reg.part);
  if (!part) return;

  std::uint32_t number = 0;
  if (cpu_->family_rule == CpuFamilyRule::DeviceFamilyNumber) {
    number = bits(*part, 16, 23);
  } else {
    const auto letters = familyLetters(bits(*part, 24, 29));
    const std::uint32_t family_number = bits(*part, 16, 21);
    if (letters) {
      // Letter code 1 with number 24 gives EFR32MG24 on a plain chip; with number 21 on a module
      // it gives MGM21.
      family_name_ = isModule() ? *letters + "M" + std::to_string(family_number)
                                : "EFR32" + *letters + std::to_string(family_number);
    } else {
      // Keeps both fields in their places. The lowest code without letters is 4, so the number is
      // at least 0x04000000 and cannot match a row of CPU_FAMILY_ARRAY by chance.
      number = *part & 0x3F3F0000u;
    }
  }
  if (!family_name_) {
    for (const auto& row : CPU_FAMILY_ARRAY()) {
      if (static_cast<std::uint32_t>(row.number) == number) {
        family_name_ = (isModule() && row.module_name) ? row.module_name : row.name;
      }
    }
    if (!family_name_) family_name_ = std::to_string(number);
  }
  // A named family need not have an entry: EFR32MG12P gets a name but is not listed here, so the
  // getters that need family_ return nothing for it.
  for (const auto& fam : cpu_->DEVINFO_LIST_FAMILY) {
    if (*family_name_ == fam.name) family_ = &fam;
  }
}

// Serves a range only if one window holds all of it; adjoining windows are not joined. For the
// window of 20 bytes at 0x0FE08000, four bytes at 0x0FE08010 end exactly at its limit and are
// served, while four at 0x0FE08011 are refused.
std::optional<Bytes> QRVProgCpu::_get_devinfo_info_data(std::uint32_t addr,
                                                        std::uint32_t length) const {
  if (!windows_) return std::nullopt;
  // 64-bit ends keep an address near 2^32 from wrapping and passing the test.
  const std::uint64_t end = static_cast<std::uint64_t>(addr) + length;
  for (const auto& w : *windows_) {
    const std::uint64_t wend = static_cast<std::uint64_t>(w.addr) + w.lenght;
    if (addr >= w.addr && end <= wend) {
      const std::size_t off = addr - w.addr;
      // A window whose read came back short cannot answer for the missing bytes.
      if (off + length > w.data.size()) return std::nullopt;
      return Bytes(w.data.begin() + static_cast<std::ptrdiff_t>(off),
                   w.data.begin() + static_cast<std::ptrdiff_t>(off + length));
    }
  }
  return std::nullopt;
}

// Assembles the word with the lowest address as the low byte, whatever the host's byte order.
std::optional<std::uint32_t> QRVProgCpu::reg32(std::uint32_t addr) const {
  const auto b = _get_devinfo_info_data(addr, 4);
  if (!b) return std::nullopt;
  return static_cast<std::uint32_t>((*b)[0]) | (static_cast<std::uint32_t>((*b)[1]) << 8) |
         (static_cast<std::uint32_t>((*b)[2]) << 16) | (static_cast<std::uint32_t>((*b)[3]) << 24);
}

std::optional<std::uint32_t> QRVProgCpu::pkgInfo() const {
  if (!cpu_) return std::nullopt;
  return reg32(cpu_->reg.pkginfo);
}

// A moduleinfo word that was not read counts as not a module, so a missing window makes a module
// look like a plain chip.
bool QRVProgCpu::isModule() const {
  if (!cpu_) return false;
  const auto info = reg32(cpu_->reg.moduleinfo);
  return info && *info != MODULEINFO_NOT_MODULE;
}

std::optional<std::uint32_t> QRVProgCpu::getHardModuleRev() const {
  if (!isModule()) return std::nullopt;
  // The dereference relies on isModule having just read the same register.
  return bits(*reg32(cpu_->reg.moduleinfo), 0, 4);
}

std::optional<std::uint64_t> QRVProgCpu::getUUID() const {
  if (!cpu_) return std::nullopt;
  const auto lo = reg32(cpu_->reg.eui64l);
  const auto hi = reg32(cpu_->reg.eui64h);
  if (!lo || !hi) return std::nullopt;
  return (static_cast<std::uint64_t>(*hi) << 32) | *lo;
}

std::optional<std::uint32_t> QRVProgCpu::getProdId() const {
  if (!cpu_) return std::nullopt;
  // Records with an info register hold the value in its bits 16 to 23; the others use the top byte
  // of the part register. If info exists but was not read, there is no fallback.
  if (cpu_->reg.info) {
    const auto info = reg32(*cpu_->reg.info);
    if (!info) return std::nullopt;
    return bits(*info, 16, 23);
  }
  const auto part = reg32(cpu_->reg.part);
  if (!part) return std::nullopt;
  return bits(*part, 24, 31);
}

std::optional<std::uint32_t> QRVProgCpu::getFlashAddr() const {
  if (!family_) return std::nullopt;
  return family_->flash_addr;
}

std::optional<std::uint32_t> QRVProgCpu::getRamAddr() const {
  if (!family_) return std::nullopt;
  return family_->ram_addr;
}

std::optional<std::uint32_t> QRVProgCpu::getUserDataAddr() const {
  if (!family_) return std::nullopt;
  return family_->user_data_addr;
}

// The low half of msize counts KiB of flash and the bits from 16 up count KiB of RAM: 0x01000600
// means 0x600 KiB, or 1572864 bytes, of flash and 0x100 KiB, or 262144 bytes, of RAM.
std::optional<std::uint32_t> QRVProgCpu::getFlashSize() const {
  if (!family_) return std::nullopt;
  const auto msize = reg32(cpu_->reg.msize);
  if (!msize) return std::nullopt;
  return bits(*msize, 0, 15) * 1024u;
}

std::optional<std::uint32_t> QRVProgCpu::getRamSize() const {
  if (!family_) return std::nullopt;
  const auto msize = reg32(cpu_->reg.msize);
  if (!msize) return std::nullopt;
  return bits(*msize, 16, 26) * 1024u;
}

std::optional<std::uint32_t> QRVProgCpu::getUserDataSize() const {
  if (!family_) return std::nullopt;
  if (family_->user_data_size) return family_->user_data_size;
  const auto meminfo = reg32(cpu_->reg.meminfo);
  if (!meminfo) return std::nullopt;
  return bits(*meminfo, 8, 15) * 1024u;
}

std::optional<std::uint32_t> QRVProgCpu::getFlashPageSize() const {
  if (!family_) return std::nullopt;
  const auto meminfo = reg32(cpu_->reg.meminfo);
  if (!meminfo) return std::nullopt;
  const std::uint32_t code = bits(*meminfo, cpu_->page_size_shift, cpu_->page_size_shift + 7);
  // The code is the page size's exponent less 10, modulo 256: code 1 gives 2048 bytes, code 3
  // gives 8192, and code 0xFF wraps to exponent 9, 512 bytes. The mask keeps the shift below 32,
  // and the result is a power of two, as imageChunks requires.
  return 1u << ((code + 10u) & 31u);
}

bool QRVProgCpu::isSupportBootloaderFlash() const {
  return family_ && family_->bootloader;
}

std::optional<std::uint32_t> QRVProgCpu::getBootloaderAddr() const {
  if (!isSupportBootloaderFlash()) return std::nullopt;
  return family_->bootloader->addr;
}

std::optional<std::uint32_t> QRVProgCpu::getBootloaderSize() const {
  if (!isSupportBootloaderFlash()) return std::nullopt;
  return family_->bootloader->size;
}

// Also decides where keyTokenLayout puts the tokens: in the lock-bit area when this holds, else in
// the last flash page.
bool QRVProgCpu::isSupportLockBit() const {
  return family_ && family_->lock_bits;
}

std::optional<std::uint32_t> QRVProgCpu::getLockBitAddr() const {
  if (!isSupportLockBit()) return std::nullopt;
  return family_->lock_bits->addr;
}

std::optional<std::uint32_t> QRVProgCpu::getLockBitSize() const {
  if (!isSupportLockBit()) return std::nullopt;
  return family_->lock_bits->size;
}

bool QRVProgCpu::isSupportSe() const {
  return family_ && family_->se;
}

std::optional<std::string> QRVProgCpu::getSeName() const {
  if (!family_ || !family_->name_se) return std::nullopt;
  return std::string(family_->name_se);
}

bool QRVProgCpu::isCrystalTuning() const {
  return cpu_ && cpu_->crystal_tuning_support;
}

std::uint32_t QRVProgCpu::getCrystalTuningMin() const {
  return isCrystalTuning() ? cpu_->crystal_tuning_min : 0;
}

std::uint32_t QRVProgCpu::getCrystalTuningMax() const {
  return isCrystalTuning() ? cpu_->crystal_tuning_max : 0;
}

bool QRVProgCpu::isCrystalTuningPreinstalled() const {
  if (!isCrystalTuning()) return false;
  const auto info = reg32(cpu_->reg.moduleinfo);
  // The bit is set when there is no preinstalled value, so a clear bit means present; an unread
  // register counts as absent.
  return info && (*info & MODULEINFO_NO_XOCAL_BIT) == 0;
}

std::optional<std::uint32_t> QRVProgCpu::getCrystalTuningPreinstalled() const {
  if (!isCrystalTuningPreinstalled()) return std::nullopt;
  const auto xocal = reg32(cpu_->reg.modxocal);
  if (!xocal) return std::nullopt;
  // The maximum doubles as a bit mask, which works because 511 and 255 are all ones in binary; a
  // maximum such as 500 would drop valid bits.
  return *xocal & cpu_->crystal_tuning_max;
}

bool QRVProgCpu::isCrystalTuningMust() const {
  return isCrystalTuning() && family_ && family_->crystal_tuning_must;
}

// Needs cpu_ and family_name_ to be set, which getChipName ensures by testing family_ first.
std::optional<std::string> QRVProgCpu::moduleName() const {
  if (cpu_->reg.modulename) {
    const auto text = _get_devinfo_info_data(*cpu_->reg.modulename, 28);
    if (!text) return std::nullopt;
    std::string name;
    bool terminated = false;
    for (std::uint8_t c : *text) {
      if (c == 0x00 || c == 0xFF) {
        terminated = true;
        break;
      }
      name.push_back(static_cast<char>(c));
    }
    if (!terminated) return std::nullopt;
    // The ZGM23 register carries one extra character after the ordering code.
    if (*family_name_ == "ZGM23" && !name.empty()) name.pop_back();
    return name;
  }
  // Without a name register only ZGM13 can be named, from its revision: 0 gives the plain ordering
  // code, any other the one ending in 1.
  if (*family_name_ != "ZGM13") return std::nullopt;
  const auto rev = getHardModuleRev();
  if (!rev) return std::nullopt;
  return std::string(*rev == 0 ? "ZGM130S037HGN" : "ZGM130S037HGN1");
}

// Composes the ordering code from registers, or gives nothing if a part is missing. EFR32MG24 with
// device 1210, 1536 KiB of flash, grade 1 and 48 pins gives EFR32MG24B210F1536IM48.
std::optional<std::string> QRVProgCpu::getChipName() const {
  if (!family_) return std::nullopt;
  if (isModule()) return moduleName();

  const auto part = reg32(cpu_->reg.part);
  const auto flash = getFlashSize();
  const auto pkg = pkgInfo();
  if (!part || !flash || !pkg) return std::nullopt;

  const std::uint32_t device = bits(*part, 0, 15);
  const std::uint32_t grade = bits(*pkg, 0, 7);
  const std::uint32_t package = bits(*pkg, 8, 15);
  const std::uint32_t pins = bits(*pkg, 16, 23);
  char temperature = 0;
  if (grade == 0) temperature = 'G';
  if (grade == 1) temperature = 'I';
  if (!temperature || package != PACKAGE_QFN) return std::nullopt;

  char device_text[16];
  // The thousands become a letter and the rest three digits: 1210 gives B210, 21 gives A021.
  std::snprintf(device_text, sizeof device_text, "%c%03u", static_cast<char>('A' + device / 1000),
                static_cast<unsigned>(device % 1000));
  return *family_name_ + device_text + "F" + std::to_string(*flash / 1024) + temperature + "M" +
         std::to_string(pins);
}

const CpuRadioBand* QRVProgCpu::band(const std::string& name) const {
  if (!family_) return nullptr;
  for (const auto& b : family_->radio_list_support_freq) {
    if (name == b.name) return &b;
  }
  return nullptr;
}

std::optional<std::vector<std::string>> QRVProgCpu::getRadioFreqBandNameList() const {
  if (!family_) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& b : family_->radio_list_support_freq) names.emplace_back(b.name);
  return names;
}

// Zero also means no such band; getRadioPowerHPMinMax returns nothing in that case and tells the
// two apart.
std::int32_t QRVProgCpu::getRadioPowerHPMin(const std::string& name) const {
  const CpuRadioBand* b = band(name);
  return b ? b->hp_min : 0;
}

std::int32_t QRVProgCpu::getRadioPowerHPMax(const std::string& name) const {
  const CpuRadioBand* b = band(name);
  return b ? b->hp_max : 0;
}

std::optional<RadioPowerRange> QRVProgCpu::getRadioPowerHPMinMax(const std::string& name) const {
  const CpuRadioBand* b = band(name);
  if (!b) return std::nullopt;
  return RadioPowerRange{"raw", b->hp_min, b->hp_max};
}

// Needs only the CPU record, so it answers even before setAddrList. Despite the field's name the
// value is an offset, which keyTokenLayout adds to the start of the key page.
std::optional<std::uint32_t> QRVProgCpu::getOffsetTokenSign() const {
  if (!cpu_) return std::nullopt;
  return cpu_->token_sign_addr;
}

}  // namespace qrv
