// The box's slot flashing (75): it writes the image of one stored file into
// the target at the package's base address by itself. The request carries a
// sequence number and is acknowledged at once; the completion report follows
// when the box is done. The host erases the target first.

#include "sim/Box.h"
#include "sim/BoxInternal.h"

namespace qrv::sim {

namespace {

// Where the package header keeps the base address and the family.
constexpr std::size_t kBaseAddrOffset = 4;
constexpr std::size_t kFamilyOffset = 60;

}  // namespace

Box::Result Box::slotFlash(ByteView args, Outcome& out) {
  ArgReader a(args);
  const std::uint8_t seq = a.u8();
  const std::uint32_t index = a.u32();
  if (!a.exact()) return {ERRCODE_LAST_STATUS_INVALID_ARGUMENT_LENGHT, {}};
  if (auto st = needEngine()) return {*st, {}};

  auto carry_out = [&]() -> std::uint32_t {
    const auto it = s_.files.find(index);
    if (it == s_.files.end()) return ERRCODE_LAST_STATUS_INVALID_SSD_FIND_ID;
    const StoredFile& f = it->second;
    TargetChip& t = *s_.target;
    if (t.lockState() != 0) return ERRCODE_LAST_STATUS_INVALID_FLASH_LOCK;
    if (f.metadata[kFamilyOffset] != t.family()) return ERRCODE_LAST_STATUS_INVALID_CHIP;
    std::uint32_t key_crc = 0;
    const auto image = plainImage(f, key_crc);
    if (!image) return ERRCODE_LAST_STATUS_INVALID_FIND_KEY;
    if (t.write(readLe32(f.metadata, kBaseAddrOffset), *image) != MemResult::Ok)
      return ERRCODE_LAST_STATUS_INVALID_OUTSIDE;
    return ERRCODE_LAST_STATUS_OK;
  };
  const std::uint32_t status = carry_out();
  out.reports.push_back(Report{
      SUBCMD_SWD_FLASH_WRITE_SLOT, static_cast<std::uint8_t>(status), seq, {}, kSlotFlashTime});
  if (status != ERRCODE_LAST_STATUS_OK) deferred_status_ = status;
  return {};
}

}  // namespace qrv::sim
