// The target chip behind the box, driven through the project's own
// programmer object: device information that decodes to real chip names,
// NOR flash semantics, erase alignment, bounds, and the lock.

#include <gtest/gtest.h>

#include "SimHarness.h"
#include "programmer/QRVProgCpu.h"

namespace qrv::sim {
namespace {

using test::Harness;

// The chip model the host builds from what the box reports.
QRVProgCpu identify(QrvProgrammer& p) {
  // Connecting gives the code that selects the chip's address windows. The windows are then read
  // from the target and handed back, and with that data the model can name the chip. A failed
  // connection counts as code 0.
  auto c = p.swdConnect();
  QRVProgCpu cpu(c.value ? c.value->icode : 0);
  if (auto windows = cpu.getAddrList()) {
    for (auto& w : *windows) {
      auto r = p.swdRead(w.addr, w.lenght);
      // A window that cannot be read keeps the data it had, and the others are still filled.
      if (r.value) w.data = *r.value;
    }
    // The loop fills the list returned by getAddrList(), so the model has to be given the result.
    cpu.setAddrList(*windows);
  }
  return cpu;
}

TEST(SimTarget, EveryModelDecodesToItsChipName) {
  struct Case {
    const char* model;
    const char* family;
    const char* chip;
    std::uint8_t family_number;
    bool module;
  };
  const Case cases[] = {
      {"ZGM130S", "ZGM13", "ZGM130S037HGN1", 0, true},
      {"EFR32ZG23", "EFR32ZG23", "EFR32ZG23B020F512IM48", 4, false},
      {"ZGM230S", "ZGM23", "ZGM230SB27HGN", 2, true},
      {"EFR32MG21", "EFR32MG21", "EFR32MG21A020F1024IM32", 1, false},
      {"MGM21", "MGM21", "MGM210PA32JIA", 3, true},
      {"EFR32MG24", "EFR32MG24", "EFR32MG24B220F1536IM48", 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    Harness h(BoxState::factory(c.model));
    ASSERT_TRUE(h.started()) << h.error();
    auto p = h.targetHost();
    const QRVProgCpu cpu = identify(*p);
    ASSERT_TRUE(cpu.isSupportCpu());
    EXPECT_TRUE(cpu.isSupport());
    // The fallback "-" matches no name in the table, so a missing name fails the case.
    EXPECT_EQ(cpu.getFamilyName().value_or("-"), c.family);
    EXPECT_EQ(cpu.getChipName().value_or("-"), c.chip);
    EXPECT_EQ(cpu.isModule(), c.module);
    const auto fam = p->swdConnectFamily();
    ASSERT_TRUE(fam.value);
    EXPECT_EQ(fam.value->family, c.family_number);
    // The memory map the host derives matches what the box serves: the
    // whole main flash reads as erased and the byte after it is refused.
    const std::uint32_t flash = *cpu.getFlashAddr(), size = *cpu.getFlashSize();
    // The last eight bytes are checked by CRC against eight 0xFF bytes. The read below starts
    // right at the end address and must fail, so the two lines together pin the size from both
    // sides.
    EXPECT_EQ(p->swdFlashCrc32(flash + size - 8, 8).value.value_or(0), crc32Of(Bytes(8, 0xFF)))
        << "last bytes of the flash";
    EXPECT_EQ(p->swdRead(flash + size, 4).errcode, 13u);
  }
}

TEST(SimTarget, AnUnknownCpuIsReportedUnsupportedOnBothSides) {
  Harness h(BoxState::factory("UNKNOWN"));
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  // The connection steps are made one by one here, because the test looks at the answer of each
  // connect request.
  p->swdStart();
  p->swdChipReboot();
  const auto c = p->swdConnect();
  // An unknown chip is no link error: the connection succeeds, and b_support carries the bad news.
  ASSERT_EQ(c.errcode, PROGERR_OK);
  EXPECT_FALSE(c.value->b_support);
  EXPECT_FALSE(QRVProgCpu(c.value->icode).isSupportCpu());
  const auto fam = p->swdConnectFamily();
  ASSERT_TRUE(fam.value);
  // 255 stands for no known family; the supported models report 0 to 5.
  EXPECT_EQ(fam.value->family, 255);
}

TEST(SimTarget, WithoutATargetSwdTimesOut) {
  Harness h(BoxState::factory("none"));
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  p->swdStart();
  const auto r = p->channel().swdConnect();
  // The timeout appears both as the request's result and as the status in the last answer, and the
  // two must agree.
  EXPECT_EQ(r.errcode, 32u);
  ASSERT_TRUE(r.last_status);
  EXPECT_EQ(r.last_status->status, 32u);
}

TEST(SimTarget, FlashBehavesLikeNorFlash) {
  Harness h(BoxState::factory("EFR32ZG23"));
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.targetHost();
  // 0x08002000 is a multiple of 8192, so base is the start of a page and the erase checks can
  // shift away from it on purpose.
  const std::uint32_t base = 0x08002000, page = 8192;

  ASSERT_EQ(p->swdFlashWrite(base, Bytes{0xF0, 0x0F, 0xAA}).errcode, PROGERR_OK);
  // A second write only clears more bits: F0 & 3C = 30, 0F & FF = 0F, AA & 55 = 00.
  ASSERT_EQ(p->swdFlashWrite(base, Bytes{0x3C, 0xFF, 0x55}).errcode, PROGERR_OK);
  // The fourth byte was not written and still reads as erased.
  EXPECT_EQ(p->swdRead(base, 4).value.value_or(Bytes{}), (Bytes{0x30, 0x0F, 0x00, 0xFF}));

  // Page erase works on whole pages only.
  EXPECT_EQ(p->swdPageErase(base + 0x100, page).errcode, 39u);
  // The start is aligned this time, but half a page is not a valid length.
  EXPECT_EQ(p->swdPageErase(base, page / 2).errcode, 39u);
  ASSERT_EQ(p->swdPageErase(base, page).errcode, PROGERR_OK);
  EXPECT_EQ(p->swdRead(base, 4).value.value_or(Bytes{}), Bytes(4, 0xFF));

  // Writes spanning a page boundary, then a mass erase wipes the main flash
  // but leaves the user data.
  const Bytes pattern(2048, 0x5A);
  // The write starts at 0x08003C00, so 1024 of its 2048 bytes fall on each side of the page
  // boundary at 0x08004000.
  ASSERT_EQ(p->swdFlashWriteLoop(base + page - 1024, pattern).errcode, PROGERR_OK);
  ASSERT_EQ(p->swdFlashWrite(0x0FE00000, Bytes{0x12, 0x34}).errcode, PROGERR_OK);
  EXPECT_EQ(p->swdReadLoop(base + page - 1024, 2048).value.value_or(Bytes{}), pattern);
  // The 0x5A pattern and the user data are both in place before this, so the reads below show
  // which area the erase reaches.
  ASSERT_EQ(p->swdChipMassErase().errcode, PROGERR_OK);
  EXPECT_EQ(p->swdReadLoop(base + page - 1024, 2048).value.value_or(Bytes{}), Bytes(2048, 0xFF));
  EXPECT_EQ(p->swdRead(0x0FE00000, 2).value.value_or(Bytes{}), (Bytes{0x12, 0x34}));

  // The CRC the box computes is the standard one over what it holds.
  EXPECT_EQ(p->swdFlashCrc32(0x0FE00000, 2).value.value_or(0), crc32Of(Bytes{0x12, 0x34}));
}

TEST(SimTarget, RefusesAccessOutsideItsAreasAndWritesToDeviceInformation) {
  Harness h(BoxState::factory("ZGM130S"));
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.targetHost();
  struct Case {
    const char* what;
    std::function<SapiResult()> request;
    std::uint64_t errcode;
  };
  // The codes separate the causes: 13 for an address that does not allow the access, 1 for too
  // long a read, 39 for misalignment. The first read begins inside the flash but runs past its
  // end, and is refused as a whole. The misaligned erase has a length of 0x800 but starts 0x100
  // off a page boundary.
  const Case cases[] = {
      {"read past the main flash", [&] { return p->swdRead(0x0007FFFE, 4); }, 13},
      {"read of unmapped memory", [&] { return p->swdRead(0x40000000, 4); }, 13},
      {"write to device information", [&] { return p->swdFlashWrite(0x0FE081F0, Bytes{0}); }, 13},
      {"erase of RAM", [&] { return p->swdPageErase(0x20000000, 2048); }, 13},
      {"read of more than 2048 bytes", [&] { return p->swdRead(0, 2049); }, 1},
      {"bootloader page erase", [&] { return p->swdPageErase(0x0FE10000, 0x4000); }, 0},
      {"misaligned bootloader erase", [&] { return p->swdPageErase(0x0FE10100, 0x800); }, 39},
      {"lock-bit page write", [&] { return p->swdFlashWrite(0x0FE04000, Bytes{0x00}); }, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.request().errcode, c.errcode) << c.what;
}

TEST(SimTarget, ALockedChipRefusesReadsUntilUnlockErasesIt) {
  Harness h(BoxState::factory("EFR32MG24"));
  ASSERT_TRUE(h.started()) << h.error();
  {
    // The first session ends with this block. The lock is followed by a reboot and a new
    // connection, so the checks below see a lock that outlasts both.
    auto p = h.targetHost();
    ASSERT_EQ(p->swdFlashWrite(0x08000000, Bytes{0x01, 0x02}).errcode, PROGERR_OK);
    ASSERT_EQ(p->swdChipLock().errcode, PROGERR_OK);
    ASSERT_EQ(p->swdChipReboot().errcode, PROGERR_OK);
    p->disconnect();
  }
  auto p = h.targetHost();
  EXPECT_EQ(p->isLocked().value.value_or(0), 1);
  // A braced list needs a single element type, so results that carry a value are converted to
  // SapiResult. The mass erase is refused as well, which leaves the unlock request as the way to
  // erase this chip.
  for (const auto& r :
       {SapiResult(p->swdRead(0x08000000, 2)), SapiResult(p->swdFlashCrc32(0x08000000, 2)),
        p->swdFlashWrite(0x08000000, Bytes{0}), p->swdChipMassErase(),
        SapiResult(p->swdGetVersionSe())}) {
    EXPECT_EQ(r.errcode, 41u);
    ASSERT_TRUE(r.last_status);
    EXPECT_EQ(r.last_status->status, 41u);
  }
  ASSERT_EQ(p->swdChipUnlock().errcode, PROGERR_OK);
  // The fallback is 1 here, the opposite of the expected 0, so a missing answer cannot pass for an
  // unlocked chip.
  EXPECT_EQ(p->isLocked().value.value_or(1), 0);
  EXPECT_EQ(p->swdRead(0x08000000, 2).value.value_or(Bytes{}), Bytes(2, 0xFF))
      << "unlock erased it";
}

TEST(SimTarget, AnEraseLockedChipCannotBeUnlocked) {
  BoxState s = BoxState::factory("EFR32ZG23");
  // In lock state 2 the chip reports itself locked but refuses to unlock. It has to be set before
  // the state is moved into the harness, as s must not be used afterwards.
  s.target->setLockState(2);
  Harness h(std::move(s));
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.targetHost();
  EXPECT_EQ(p->swdChipUnlock().errcode, 38u);
  // The refused unlock must leave the lock in place.
  EXPECT_EQ(p->isLocked().value.value_or(0), 1);
}

TEST(SimTarget, FlashWritesNeedTheFamilyConnection) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  p->swdStart();
  p->swdChipReboot();
  p->swdConnect();
  // A plain connection is not enough for writing or locking: both answer 84 until
  // swdConnectFamily() has succeeded.
  EXPECT_EQ(p->channel().swdFlashWrite(0x08000000, Bytes{0}).errcode, 84u);
  EXPECT_EQ(p->channel().swdChipLock().errcode, 84u);
  ASSERT_EQ(p->swdConnectFamily().errcode, PROGERR_OK);
  EXPECT_EQ(p->swdFlashWrite(0x08000000, Bytes{0}).errcode, PROGERR_OK);
  // A target reset drops the connection.
  ASSERT_EQ(p->swdChipReboot().errcode, PROGERR_OK);
  // After the reset even a read fails, with 30 instead of 84, because the connection itself is
  // gone and not just the family step.
  EXPECT_EQ(p->channel().swdRead(0x08000000, 1).errcode, 30u);
}

TEST(SimTarget, SecureElementVersionExistsOnSeriesTwoOnly) {
  for (const char* model : {"EFR32ZG23", "ZGM130S"}) {
    SCOPED_TRACE(model);
    Harness h(BoxState::factory(model));
    ASSERT_TRUE(h.started()) << h.error();
    auto p = h.targetHost();
    const auto se = p->swdGetVersionSe();
    // The comparison goes through std::string because comparing two char pointers would compare
    // addresses, not text.
    if (std::string(model) == "ZGM130S") {
      EXPECT_EQ(se.errcode, 31u);
    } else {
      // The fallback 0 cannot equal the expected version, so a failed request shows up here.
      EXPECT_EQ(se.value.value_or(0), 0x00020204u);
    }
  }
}

}  // namespace
}  // namespace qrv::sim
