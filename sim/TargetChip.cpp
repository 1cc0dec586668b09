/*
 * Simulates the chip on the other end of the debug connection: its identity registers, its memory
 * map and the contents of flash and RAM. create turns one row of the model table into areas and
 * device-information bytes; read, write and erase then look up the area for a range and apply that
 * area's rules. Flash and RAM are kept sparsely, as blocks keyed by their start address, and a
 * block that is absent reads as erased or zero. read, write and erase do not consult the lock
 * state, so a caller that wants a locked chip to refuse must check it first. toJson and fromJson
 * carry the chip across runs, with create rebuilding whatever follows from the model.
 */
#include "sim/TargetChip.h"

#include <algorithm>
#include <cctype>

#include "sim/Codec.h"

namespace qrv::sim {

namespace {

// Unit of the sparse flash and RAM maps. Flash areas must start on a multiple of it and have pages
// that are multiples of it, because erase drops whole blocks. The smallest page in use, the 1 KiB
// user data of series 2, is exactly one block.
constexpr std::uint32_t kBlock = 1024;
constexpr std::uint32_t kDevinfoBase = 0x0FE08000;
constexpr std::uint32_t kDevinfoSize = 0x400;
constexpr std::uint32_t kUserDataAddr = 0x0FE00000;
constexpr std::uint32_t kRamAddr = 0x20000000;
constexpr std::uint8_t kPackageQfn = 77;
// Offsets of the secure-boot key tokens inside the key page.
constexpr std::uint32_t kTokenEncryptOffset = 646;
constexpr std::uint32_t kTokenSignOffsetM4 = 842;
constexpr std::uint32_t kTokenSignOffsetM33 = 844;
constexpr std::uint32_t kIcodeM4 = 0x2BA01477;
constexpr std::uint32_t kIcodeM33 = 0x6BA02477;

// What one model puts into its device information and memory map.
struct ModelParams {
  // Must be upper case: create converts the requested name to upper case and then compares
  // exactly.
  const char* key;
  const char* chip_name;  // what the registers decode to
  // Selects the register layout and the extra areas in create; 0 gives a chip without device
  // information.
  int series;             // 1: Cortex-M4, 2: Cortex-M33, 0: a CPU the tool does not know
  std::uint8_t family;    // package-format family number
  std::uint32_t device_number;
  std::uint32_t family_number;  // series 1: device family; series 2: the number after the letters
  std::uint32_t letter_code;    // series 2 only
  std::uint32_t prod_rev;
  std::uint32_t flash_addr;
  std::uint32_t flash_kib;
  std::uint32_t ram_kib;
  std::uint32_t page_code;  // flash page size = 2^(code + 10)
  // Read for series 2 only; series 1 has a fixed 0x800-byte user data page.
  std::uint32_t userdata_kib;
  std::uint32_t temp_grade;
  std::uint32_t pins;
  bool module;
  // Only the low five bits reach the register.
  std::uint32_t hw_rev;
  // Must not be null for a series 2 module, and may have at most 28 characters, the size of the
  // field it is copied into.
  const char* module_name;  // series 2 modules: the DEVINFO_MODULENAME text
  std::uint32_t modxocal;
  std::uint64_t eui64;
  std::uint32_t se_version;  // 0: no secure element
};

// One model per supported family, and a Cortex-M0+ that the tool does not know.
const ModelParams kModels[] = {
    {"ZGM130S",  "ZGM130S037HGN1",
     1,          0,
     231,        46,
     0,          3,
     0x00000000, 512,
     64,         1,
     2,          0,
     64,         true,
     1,          nullptr,
     0x13A,      0x000D6F0011223344ULL,
     0},
    {"EFR32ZG23", "EFR32ZG23B020F512IM48",
     2,           4,
     1020,        23,
     3,           2,
     0x08000000,  512,
     64,          3,
     1,           1,
     48,          false,
     0,           nullptr,
     0,           0x000D6F0022334455ULL,
     0x00020204},
    {"ZGM230S",  "ZGM230SB27HGN",
     2,          2,
     1030,       23,
     3,          2,
     0x08000000, 512,
     64,         3,
     1,          0,
     64,         true,
     2,          "ZGM230SB27HGN2",
     0x7A,       0x000D6F0033445566ULL,
     0x00020204},
    {"EFR32MG21", "EFR32MG21A020F1024IM32",
     2,           1,
     20,          21,
     1,           1,
     0x00000000,  1024,
     96,          3,
     1,           1,
     32,          false,
     0,           nullptr,
     0,           0x000D6F0044556677ULL,
     0x00010210},
    {"MGM21",    "MGM210PA32JIA",
     2,          3,
     10,         21,
     1,          1,
     0x00000000, 1024,
     96,         3,
     1,          1,
     64,         true,
     3,          "MGM210PA32JIA",
     0x58,       0x000D6F0055667788ULL,
     0x00010210},
    {"EFR32MG24", "EFR32MG24B220F1536IM48",
     2,           5,
     1220,        24,
     1,           2,
     0x08000000,  1536,
     256,         3,
     1,           1,
     48,          false,
     0,           nullptr,
     0,           0x000D6F0066778899ULL,
     0x00020403},
    {"UNKNOWN", "", 0, 255, 0,  0,     0, 0,       0x00000000, 256,
     32,        1,  1, 0,   32, false, 0, nullptr, 0,          0x000D6F0077889900ULL,
     0},
};

// The lambda takes unsigned char because toupper is undefined for negative values other than EOF.
std::string upper(std::string_view s) {
  std::string u(s);
  std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return std::toupper(c); });
  return u;
}

// Takes the absolute register address and turns it into an offset: 0x0FE081F8 is written at 0x1F8.
// The address must lie in the device-information page, and `blob` must already have its full size.
void put32(Bytes& blob, std::uint32_t addr, std::uint32_t value) {
  writeLe(blob, addr - kDevinfoBase, value, 4);
}

}  // namespace

std::vector<std::string> TargetChip::modelNames() {
  std::vector<std::string> names;
  for (const auto& m : kModels) names.push_back(m.key);
  return names;
}

std::optional<TargetChip> TargetChip::create(std::string_view model) {
  const std::string key = upper(model);
  const ModelParams* p = nullptr;
  for (const auto& m : kModels)
    if (key == m.key) p = &m;
  // An unknown model gives no chip at all, which is different from the "UNKNOWN" model, a chip
  // with an unsupported CPU.
  if (!p) return std::nullopt;

  TargetChip t;
  t.model_ = p->key;
  t.chip_name_ = p->chip_name;
  t.family_ = p->family;
  t.has_se_ = p->se_version != 0;
  t.se_version_ = p->se_version;
  t.uuid_ = p->eui64;
  // Code 1 gives 2048 bytes, code 3 gives 8192.
  const std::uint32_t page = 1u << (p->page_code + 10);
  t.areas_.push_back({"flash", MemoryArea::Kind::Flash, p->flash_addr, p->flash_kib * 1024, page});
  t.areas_.push_back({"ram", MemoryArea::Kind::Ram, kRamAddr, p->ram_kib * 1024, 0});
  t.devinfo_base_ = kDevinfoBase;
  // Registers that are not set below keep reading as all ones, like erased flash.
  t.devinfo_.assign(kDevinfoSize, 0xFF);

  if (p->series == 1) {
    t.icode_ = kIcodeM4;  // Cortex-M4 debug port
    t.cpu_support_ = 1;
    // Series 1: user data, bootloader and lock bits are 2 KiB pages of their own.
    t.areas_.push_back({"userdata", MemoryArea::Kind::Flash, kUserDataAddr, 0x800, 0x800});
    t.areas_.push_back({"bootloader", MemoryArea::Kind::Flash, 0x0FE10000, 0x4000, 0x800});
    t.areas_.push_back({"lockbits", MemoryArea::Kind::Flash, 0x0FE04000, 0x800, 0x800});
    auto& b = t.devinfo_;
    put32(b, 0x0FE081B4, p->module ? (p->hw_rev & 0x1F) : 0xFFFFFFFF);  // MODULEINFO
    put32(b, 0x0FE081B8, p->modxocal);                                  // MODXOCAL
    // For ZGM130S this is 0 | 77 << 8 | 64 << 16 | 1 << 24 = 0x01404D00.
    put32(b, 0x0FE081E4,                                                // MEMINFO
          p->temp_grade | (kPackageQfn << 8) | (p->pins << 16) | (p->page_code << 24));
    put32(b, 0x0FE081F0, static_cast<std::uint32_t>(p->eui64));        // EUI64L
    put32(b, 0x0FE081F4, static_cast<std::uint32_t>(p->eui64 >> 32));  // EUI64H
    // Both sizes are in KiB: 512 and 64 give 0x00400200.
    put32(b, 0x0FE081F8, p->flash_kib | (p->ram_kib << 16));           // MSIZE
    put32(b, 0x0FE081FC,                                               // PART
          p->device_number | (p->family_number << 16) | (p->prod_rev << 24));
  } else if (p->series == 2) {
    t.icode_ = kIcodeM33;  // Cortex-M33 debug port
    t.cpu_support_ = 1;
    // The whole area is a single page, so it can only be erased in one piece.
    t.areas_.push_back({"userdata", MemoryArea::Kind::Flash, kUserDataAddr, p->userdata_kib * 1024,
                        p->userdata_kib * 1024});
    auto& b = t.devinfo_;
    put32(b, 0x0FE08000, 0x01000000u | (p->prod_rev << 16) | 0x5A5A);  // INFO
    // For EFR32ZG23: 1020, 23 and 3 give 0x031703FC. The top byte is the letter code here, where
    // series 1 has the production revision.
    put32(b, 0x0FE08004,                                               // PART
          p->device_number | (p->family_number << 16) | (p->letter_code << 24));
    // The page code is in the lowest byte here, but in the highest byte of the series 1 register.
    put32(b, 0x0FE08008, p->page_code | (p->userdata_kib << 8));                 // MEMINFO
    put32(b, 0x0FE0800C, p->flash_kib | (p->ram_kib << 16));                     // MSIZE
    put32(b, 0x0FE08010, p->temp_grade | (kPackageQfn << 8) | (p->pins << 16));  // PKGINFO
    put32(b, 0x0FE08048, static_cast<std::uint32_t>(p->eui64));
    put32(b, 0x0FE0804C, static_cast<std::uint32_t>(p->eui64 >> 32));
    if (p->module) {
      const std::string name = p->module_name;
      // Replaces the 0xFF fill, so a shorter name ends in zeros: the 14 characters of
      // ZGM230SB27HGN2 leave 14 of them. The 28 bytes end at 0x14C, where the next register
      // starts.
      std::fill(b.begin() + 0x130, b.begin() + 0x130 + 28, 0x00);
      std::copy(name.begin(), name.end(), b.begin() + 0x130);
      // Bit 19 clear: a factory crystal tuning value is stored.
      put32(b, 0x0FE0814C, p->hw_rev & 0x1F);
      put32(b, 0x0FE08150, p->modxocal);
    } else {
      put32(b, 0x0FE0814C, 0xFFFFFFFF);
    }
  } else {
    t.icode_ = 0x0BC11477;  // Cortex-M0+ debug port: neither box nor tool knows it
    t.cpu_support_ = 0;
    // Empty device information also keeps the area from being added below, so reads there end as
    // OutOfBounds.
    t.devinfo_.clear();
  }
  if (!t.devinfo_.empty())
    t.areas_.push_back({"devinfo", MemoryArea::Kind::ReadOnly, kDevinfoBase, kDevinfoSize, 0});
  return t;
}

const MemoryArea* TargetChip::area(std::string_view name) const {
  for (const auto& a : areas_)
    if (a.name == name) return &a;
  return nullptr;
}

// Answers with one area or nullptr, so a request is never split over two areas. read, write and
// erase rely on this to apply one kind of rule to the whole range.
const MemoryArea* TargetChip::areaFor(std::uint32_t addr, std::uint32_t len) const {
  for (const auto& a : areas_)
    if (a.contains(addr, len)) return &a;
  return nullptr;
}

// Looks the block up without creating it. Address 0x08000405 is byte 5 of block 0x08000400.
std::uint8_t TargetChip::flashValue(std::uint32_t addr) const {
  auto it = flash_.find(addr - addr % kBlock);
  return it == flash_.end() ? 0xFF : it->second[addr % kBlock];
}

std::uint8_t* TargetChip::flashByte(std::uint32_t addr) {
  auto& block = flash_[addr - addr % kBlock];
  // operator[] has just inserted an empty block if there was none; it must be filled before it is
  // indexed, and with 0xFF so that untouched neighbours still read as erased.
  if (block.empty()) block.assign(kBlock, 0xFF);
  return &block[addr % kBlock];
}

// Clears `out` first, so it is empty after a failure. A length of zero succeeds at whatever
// address, mapped or not.
MemResult TargetChip::read(std::uint32_t addr, std::uint32_t len, Bytes& out) const {
  out.clear();
  if (len == 0) return MemResult::Ok;
  const MemoryArea* a = areaFor(addr, len);
  if (!a) return MemResult::OutOfBounds;
  out.resize(len);
  for (std::uint32_t i = 0; i < len; ++i) {
    const std::uint32_t x = addr + i;
    switch (a->kind) {
      case MemoryArea::Kind::Flash:
        out[i] = flashValue(x);
        break;
      case MemoryArea::Kind::ReadOnly:
        out[i] = devinfo_[x - devinfo_base_];
        break;
      case MemoryArea::Kind::Ram: {
        // Uses find, as operator[] would insert a block and is not available in a const method.
        auto it = ram_.find(x - x % kBlock);
        out[i] = it == ram_.end() ? 0x00 : it->second[x % kBlock];
        break;
      }
    }
  }
  return MemResult::Ok;
}

MemResult TargetChip::write(std::uint32_t addr, ByteView data) {
  if (data.empty()) return MemResult::Ok;
  const auto len = static_cast<std::uint32_t>(data.size());
  const MemoryArea* a = areaFor(addr, len);
  // The whole range is checked before the first byte is stored, so a refused write changes
  // nothing.
  if (!a) return MemResult::OutOfBounds;
  if (a->kind == MemoryArea::Kind::ReadOnly) return MemResult::ReadOnly;
  for (std::uint32_t i = 0; i < len; ++i) {
    const std::uint32_t x = addr + i;
    // Writing flash twice without an erase merges the values: 0xF0 followed by 0x3C leaves 0x30.
    // RAM simply takes the new value.
    if (a->kind == MemoryArea::Kind::Flash) {
      *flashByte(x) &= data[i];  // programming only clears bits
    } else {
      auto& block = ram_[x - x % kBlock];
      // Zero, to match what read returns for a RAM block that does not exist yet.
      if (block.empty()) block.assign(kBlock, 0x00);
      block[x % kBlock] = data[i];
    }
  }
  return MemResult::Ok;
}

MemResult TargetChip::erase(std::uint32_t addr, std::uint32_t len) {
  // A length of zero is looked up as one byte, so the address must still be mapped; on a page
  // boundary in flash such a call returns Ok and erases nothing.
  const MemoryArea* a = areaFor(addr, std::max<std::uint32_t>(len, 1));
  if (!a) return MemResult::OutOfBounds;
  // RAM is answered with ReadOnly too, not just the device information.
  if (a->kind != MemoryArea::Kind::Flash) return MemResult::ReadOnly;
  // Alignment is counted from the start of the area. With 8 KiB pages from 0x08000000, address
  // 0x08002000 with length 0x4000 erases two pages, while 0x08001000 is misaligned.
  if ((addr - a->addr) % a->page != 0 || len % a->page != 0) return MemResult::Misaligned;
  // Dropping a block is the erase, since a missing block reads as 0xFF. Blocks never written are
  // not in the map, and erasing their key does nothing.
  for (std::uint32_t b = addr; b < addr + len; b += kBlock) flash_.erase(b);
  return MemResult::Ok;
}

// Affects the main flash only; user data, bootloader and lock bits keep their contents. The area
// pointer needs no check because create adds "flash" for every model.
void TargetChip::massErase() {
  const MemoryArea* a = area("flash");
  for (auto it = flash_.begin(); it != flash_.end();)
    it = a->contains(it->first, kBlock) ? flash_.erase(it) : std::next(it);
}

void TargetChip::deviceErase() {
  massErase();
  // Without a lock-bits page the key tokens are in the last main flash page, which massErase has
  // already cleared. User data and bootloader are left as they are.
  if (const MemoryArea* lb = area("lockbits")) erase(lb->addr, lb->size);
  ram_.clear();
  lock_state_ = 0;
}

// Accepts strictly newer versions only; the same version again returns false and leaves the stored
// image alone.
bool TargetChip::upgradeSe(std::uint32_t version, ByteView image) {
  if (!has_se_ || version <= se_version_) return false;
  se_version_ = version;
  se_image_.assign(image.begin(), image.end());
  return true;
}

std::optional<TargetChip::KeyTokenAddrs> TargetChip::keyTokens() const {
  if (icode_ != kIcodeM4 && icode_ != kIcodeM33) return std::nullopt;
  KeyTokenAddrs k;
  if (const MemoryArea* lb = area("lockbits")) {
    k.page = lb->addr;
    k.page_size = lb->page;
  } else {
    // For EFR32ZG23 the last page is 0x08000000 + 0x80000 - 0x2000 = 0x0807E000, which puts the
    // tokens at 0x0807E286 and 0x0807E34C.
    const MemoryArea* f = area("flash");
    k.page = f->addr + f->size - f->page;
    k.page_size = f->page;
  }
  k.encrypt = k.page + kTokenEncryptOffset;
  k.sign = k.page + (icode_ == kIcodeM4 ? kTokenSignOffsetM4 : kTokenSignOffsetM33);
  return k;
}

// RAM is not saved, so it reads as zero after a reload. Memory areas and device information are
// left out because create derives them from the model.
nlohmann::ordered_json TargetChip::toJson() const {
  nlohmann::ordered_json j;
  j["model"] = model_;
  j["lock"] = lock_state_;
  j["cpu_support"] = cpu_support_;
  j["se_version"] = se_version_;
  if (!se_image_.empty()) j["se_image"] = base64Encode(se_image_);
  // Written blocks, adjacent ones merged, trailing erased bytes trimmed.
  auto blocks = nlohmann::ordered_json::array();
  std::uint32_t run_addr = 0;
  Bytes run;
  auto flush = [&] {
    while (!run.empty() && run.back() == 0xFF) run.pop_back();
    if (!run.empty()) blocks.push_back({{"addr", run_addr}, {"data", base64Encode(run)}});
    run.clear();
  };
  for (const auto& [addr, block] : flash_) {
    // A run goes on only while the next block starts where it ends: 0x400 and 0x800 merge, then
    // 0x1000 starts a new one. This needs flash_ to be walked in ascending address order.
    if (!run.empty() && run_addr + run.size() != addr) flush();
    if (run.empty()) run_addr = addr;
    run.insert(run.end(), block.begin(), block.end());
  }
  // Writes the last run, which no following block has closed.
  flush();
  j["flash"] = blocks;
  return j;
}

std::optional<TargetChip> TargetChip::fromJson(const nlohmann::json& j) {
  if (!j.is_object() || !j.contains("model") || !j["model"].is_string()) return std::nullopt;
  auto t = create(j["model"].get<std::string>());
  if (!t) return std::nullopt;
  // Fields that are absent fall back to unlocked or to the value create has set for the model.
  t->lock_state_ = j.value("lock", 0);
  t->cpu_support_ = j.value("cpu_support", t->cpu_support_);
  t->se_version_ = j.value("se_version", t->se_version_);
  if (j.contains("se_image") && j["se_image"].is_string()) {
    if (auto image = base64Decode(j["se_image"].get<std::string>())) t->se_image_ = *image;
  }
  if (j.contains("flash") && j["flash"].is_array()) {
    for (const auto& blk : j["flash"]) {
      auto data = base64Decode(blk.value("data", std::string()));
      // An entry that does not decode is skipped, and the remaining ones are still restored.
      if (!data) continue;
      const std::uint32_t addr = blk.value("addr", 0u);
      // Restore exactly: erase the range first, then program it.
      for (std::size_t i = 0; i < data->size(); ++i) {
        const std::uint32_t x = addr + static_cast<std::uint32_t>(i);
        // Bytes outside the model's flash areas are dropped; flashByte does not check the address
        // and would create a block for them. The others are assigned directly, not AND-ed as in
        // write.
        if (!t->areaFor(x, 1) || t->areaFor(x, 1)->kind != MemoryArea::Kind::Flash) continue;
        *t->flashByte(x) = (*data)[i];
      }
    }
  }
  return t;
}

}  // namespace qrv::sim
