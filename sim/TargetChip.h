#pragma once
// The target chip on the other end of the box's SWD lines: one model per
// supported chip family plus a CPU the tool does not know. Each model carries
// device-information registers laid out as the Silicon Labs reference manuals
// place them (so they decode to real chip names), a memory map, and NOR flash
// that reads 0xFF when erased and whose writes can only clear bits.
//
// Not thread-safe; the box serialises access.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/PackageBytes.h"

namespace qrv::sim {

struct MemoryArea {
  enum class Kind { Flash, Ram, ReadOnly };
  std::string name;  // "flash", "userdata", "bootloader", "lockbits", "ram", "devinfo"
  Kind kind;
  std::uint32_t addr;
  std::uint32_t size;
  std::uint32_t page;  // erase unit of a flash area; 0 for the others
  bool contains(std::uint32_t a, std::uint32_t len) const {
    return a >= addr && len <= size && a - addr <= size - len;
  }
};

// Outcome of a memory access, mapped by the box onto its last-status codes.
enum class MemResult { Ok, OutOfBounds, Misaligned, ReadOnly };

class TargetChip {
 public:
  // Model keys accepted by create(), in the order they are listed to users.
  static std::vector<std::string> modelNames();
  // Case-insensitive; "none" is not a model (the box then has no target).
  static std::optional<TargetChip> create(std::string_view model);

  const std::string& model() const { return model_; }
  // The chip name its device information decodes to ("" for the unknown CPU).
  const std::string& chipName() const { return chip_name_; }
  std::uint32_t icode() const { return icode_; }
  // Support byte of the SWD connection reply (1: the box's firmware knows the CPU).
  std::uint8_t cpuSupport() const { return cpu_support_; }
  // Package-format family number, 255 when the box cannot tell.
  std::uint8_t family() const { return family_; }
  bool hasSe() const { return has_se_; }
  std::uint32_t seVersion() const { return se_version_; }
  std::uint64_t uuid() const { return uuid_; }
  const std::vector<MemoryArea>& areas() const { return areas_; }
  const MemoryArea* area(std::string_view name) const;
  // The area that holds the whole range, if any.
  const MemoryArea* areaFor(std::uint32_t addr, std::uint32_t len) const;

  // Lock: 0 open, 1 debug-locked (unlock erases the chip), 2 erase-locked
  // (refuses unlock over SWD).
  int lockState() const { return lock_state_; }
  void setLockState(int s) { lock_state_ = s; }

  MemResult read(std::uint32_t addr, std::uint32_t len, Bytes& out) const;
  // NOR semantics on flash (new = old AND data); plain store in RAM.
  MemResult write(std::uint32_t addr, ByteView data);
  // Whole pages of one flash area: the address and length must be multiples
  // of that area's page size.
  MemResult erase(std::uint32_t addr, std::uint32_t len);
  // Erases the main flash.
  void massErase();
  // What an unlock does: main flash and lock-bit area erased, lock cleared.
  void deviceErase();

  // The secure element's own firmware as the last upgrade installed it; empty
  // while the factory image runs. It lives inside the secure element, so SWD
  // never reads it: the host sees only its version.
  const Bytes& seImage() const { return se_image_; }
  // An SE upgrade: a newer image replaces the installed one; an image of the
  // same or an older version leaves the SE as it is (it never goes back).
  // True when the image was installed.
  bool upgradeSe(std::uint32_t version, ByteView image);

  // Where the secure-boot key tokens are kept: the lock-bit page when the chip
  // has one, else the last page of the main flash; the encryption key (16
  // bytes) and the signing key (64 bytes) at their CPU's offsets in it. None
  // for a CPU nobody knows.
  struct KeyTokenAddrs {
    std::uint32_t page = 0, page_size = 0, encrypt = 0, sign = 0;
  };
  std::optional<KeyTokenAddrs> keyTokens() const;

  // Flash and lock state (the device information is rebuilt from the model).
  nlohmann::ordered_json toJson() const;
  static std::optional<TargetChip> fromJson(const nlohmann::json& j);

  // Setters for fixtures that want a different chip of the same model.
  void setCpuSupport(std::uint8_t s) { cpu_support_ = s; }
  void setSeVersion(std::uint32_t v) { se_version_ = v; }

 private:
  TargetChip() = default;
  std::uint8_t* flashByte(std::uint32_t addr);  // allocates an erased page
  std::uint8_t flashValue(std::uint32_t addr) const;

  std::string model_;
  std::string chip_name_;
  std::uint32_t icode_ = 0;
  std::uint8_t cpu_support_ = 0;
  std::uint8_t family_ = 255;
  bool has_se_ = false;
  std::uint32_t se_version_ = 0;
  Bytes se_image_;
  std::uint64_t uuid_ = 0;
  int lock_state_ = 0;
  std::vector<MemoryArea> areas_;
  std::uint32_t devinfo_base_ = 0;
  Bytes devinfo_;
  // Written flash, by 1 KiB block start; absent blocks read as erased.
  std::map<std::uint32_t, Bytes> flash_;
  std::map<std::uint32_t, Bytes> ram_;
};

}  // namespace qrv::sim
