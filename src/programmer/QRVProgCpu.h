#pragma once
// The tool's model of the target chip. Created from the SWD identification
// code; the connection sequence reads the device-information windows it names
// from the chip and hands them back with setAddrList, which decodes the family.
// It holds only tables and decoded bytes and never talks to the programmer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.h"

namespace qrv {

// One device-information window: `lenght` bytes at `addr`, `data` once read.
struct DevinfoWindow {
  std::uint32_t addr = 0;
  std::uint32_t lenght = 0;
  Bytes data;
};

// A memory area of a family: [addr, addr + size).
struct CpuArea {
  std::uint32_t addr;
  std::uint32_t size;
};

// Raw transmit power range of one radio band, stored under the power mode "HP".
struct CpuRadioBand {
  const char* name;  // band name of the radio tables
  std::int32_t hp_min;
  std::int32_t hp_max;
};

struct CpuFamilyRecord {
  const char* name;
  std::uint8_t package_family;  // family number of the package format
  std::uint32_t flash_addr;
  std::uint32_t ram_addr;
  std::uint32_t user_data_addr;
  std::optional<std::uint32_t> user_data_size;  // fixed size; else read from MEMINFO
  std::optional<CpuArea> bootloader;
  std::optional<CpuArea> lock_bits;
  bool se;
  const char* name_se;  // nullptr when the family names no SE
  bool crystal_tuning_must;
  std::vector<CpuRadioBand> radio_list_support_freq;
};

enum class CpuFamilyRule { DeviceFamilyNumber, FamilyLetter };

// Addresses of the device-information registers of one CPU kind.
struct CpuRegisters {
  std::optional<std::uint32_t> info;
  std::uint32_t part;
  std::uint32_t meminfo;
  std::uint32_t msize;
  std::uint32_t pkginfo;  // temperature grade, package type and pin count
  std::uint32_t eui64l;
  std::uint32_t eui64h;
  std::optional<std::uint32_t> modulename;
  std::uint32_t moduleinfo;
  std::uint32_t modxocal;
};

struct CpuRecord {
  std::uint32_t icode;
  const char* name;
  std::uint32_t devinfo_base;
  bool crystal_tuning_support;
  std::uint32_t crystal_tuning_min;
  std::uint32_t crystal_tuning_max;
  std::uint32_t token_sign_addr;
  std::vector<DevinfoWindow> DEVINFO_LIST_ADDR;
  CpuFamilyRule family_rule;
  unsigned page_size_shift;  // position of the 8-bit page size code in MEMINFO
  CpuRegisters reg;
  std::vector<CpuFamilyRecord> DEVINFO_LIST_FAMILY;
};

struct RadioPowerRange {
  std::string unit;  // always "raw"
  std::int32_t min;
  std::int32_t max;
};

class QRVProgCpu {
 public:
  static constexpr std::uint32_t CPU_M4_ICODE = 0x2BA01477;
  static constexpr std::uint32_t CPU_M33_ICODE = 0x6BA02477;
  static constexpr std::uint32_t CPU_M4_DEVINFO_BASE = 0x0FE081B0;
  static constexpr std::uint32_t CPU_M33_DEVINFO_BASE = 0x0FE08000;
  static constexpr std::uint32_t OFFSET_TOKEN_ENCRYPT = 0x286;
  static constexpr std::uint32_t MODULEINFO_NOT_MODULE = 0xFFFFFFFF;
  static constexpr std::uint32_t MODULEINFO_NO_XOCAL_BIT = 0x80000;
  static constexpr std::uint8_t PACKAGE_QFN = 77;

  static const std::vector<CpuRecord>& CPU_ARRAY();
  // Series-1 device family numbers and names; module name where one exists.
  struct Series1Family {
    int number;
    const char* name;
    const char* module_name;
  };
  static const std::vector<Series1Family>& CPU_FAMILY_ARRAY();
  // Series-2 family letter codes.
  static std::optional<std::string> familyLetters(unsigned code);

  explicit QRVProgCpu(std::uint32_t icode);

  std::uint32_t icode() const { return icode_; }
  bool isSupportCpu() const { return cpu_ != nullptr; }
  std::optional<std::string> cpuName() const;
  const CpuRecord* cpuRecord() const { return cpu_; }

  // The windows to read, in order, or none for an unknown CPU.
  std::optional<std::vector<DevinfoWindow>> getAddrList() const;
  // Stores the read windows and decodes the family. Does nothing for an
  // unknown CPU.
  void setAddrList(std::vector<DevinfoWindow> windows);

  std::optional<std::string> getFamilyName() const { return family_name_; }
  const CpuFamilyRecord* familyRecord() const { return family_; }
  bool isSupport() const { return family_ != nullptr; }
  bool isModule() const;
  std::optional<std::uint32_t> getHardModuleRev() const;
  std::optional<std::uint64_t> getUUID() const;
  std::optional<std::uint32_t> getProdId() const;
  std::optional<std::uint32_t> getFlashAddr() const;
  std::optional<std::uint32_t> getRamAddr() const;
  std::optional<std::uint32_t> getUserDataAddr() const;
  std::optional<std::uint32_t> getFlashSize() const;
  std::optional<std::uint32_t> getRamSize() const;
  std::optional<std::uint32_t> getUserDataSize() const;
  std::optional<std::uint32_t> getFlashPageSize() const;
  bool isSupportBootloaderFlash() const;
  std::optional<std::uint32_t> getBootloaderAddr() const;
  std::optional<std::uint32_t> getBootloaderSize() const;
  bool isSupportLockBit() const;
  std::optional<std::uint32_t> getLockBitAddr() const;
  std::optional<std::uint32_t> getLockBitSize() const;
  bool isSupportSe() const;
  std::optional<std::string> getSeName() const;
  bool isCrystalTuning() const;
  std::uint32_t getCrystalTuningMin() const;
  std::uint32_t getCrystalTuningMax() const;
  bool isCrystalTuningPreinstalled() const;
  std::optional<std::uint32_t> getCrystalTuningPreinstalled() const;
  bool isCrystalTuningMust() const;
  std::optional<std::string> getChipName() const;
  std::optional<std::vector<std::string>> getRadioFreqBandNameList() const;
  std::int32_t getRadioPowerHPMin(const std::string& band) const;
  std::int32_t getRadioPowerHPMax(const std::string& band) const;
  std::optional<RadioPowerRange> getRadioPowerHPMinMax(const std::string& band) const;
  std::optional<std::uint32_t> getOffsetTokenSign() const;
  std::uint32_t getOffsetTokenEncrypt() const { return OFFSET_TOKEN_ENCRYPT; }

  // `length` bytes at addr from the first stored window that holds them all.
  std::optional<Bytes> _get_devinfo_info_data(std::uint32_t addr, std::uint32_t length) const;

 private:
  std::optional<std::uint32_t> reg32(std::uint32_t addr) const;
  std::optional<std::uint32_t> pkgInfo() const;
  std::optional<std::string> moduleName() const;
  const CpuRadioBand* band(const std::string& name) const;

  std::uint32_t icode_;
  const CpuRecord* cpu_ = nullptr;
  std::optional<std::vector<DevinfoWindow>> windows_;
  std::optional<std::string> family_name_;
  const CpuFamilyRecord* family_ = nullptr;
};

}  // namespace qrv
