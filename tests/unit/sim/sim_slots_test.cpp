// The programmer's own update slots (252, 254, 255): written in bootloader
// mode, checked, and installed, as the firmware update drives them.

#include <gtest/gtest.h>

#include "SimHarness.h"
#include "packages/QRVProgSign.h"
#include "sim/Faults.h"

namespace qrv::sim {
namespace {

using test::Harness;

// The two parts of a sealed image as the slot requests need them: the metadata opens the slot, and
// the payload is then written in pieces.
struct Image {
  Bytes metadata;
  Bytes payload;
};

// A programmer image for the box's own chip (EFR32MG24, chip 39) sealed with
// the box's internal key.
Image programmerImage(std::uint8_t type, std::uint32_t version, const AesKey& internal,
                      std::uint8_t chip = 39) {
  PackageMetadata md;
  md.image.assign(3000, 0x42);
  md.obj = QRVProgSign::PKQRV_OBJ_FORMAT_BIN | QRVProgSign::PKQRV_OBJ_FORMAT_AES_CTR;
  md.type = type;
  md.filename = "prog.hex";
  md.version_app = version;
  md.family = 5;
  md.chip = chip;
  PkqrvProfile p;
  p.key = internal.key;
  p.iv = internal.iv;
  md.profile = p;
  // The inner part is cut after 112 bytes into metadata and payload. The image is sealed with the
  // key given by the caller, so a test can produce one that the box cannot open.
  const auto inner = QRVProgSign::decoder(QRVProgSign::_append_header(md).value).inner;
  return {Bytes(inner.begin(), inner.begin() + 112), Bytes(inner.begin() + 112, inner.end())};
}

// Runs a whole slot update in the order the box expects: look up the slot's address, open it with
// the metadata, write the payload, finish. The first failure is returned at once, so a caller sees
// the same kind of error code whether the box refuses at the opening, in a write or at the end.
SapiResult writeSlot(QrvProgrammer& p, std::uint8_t slot, const Image& img) {
  const auto info = p.getSlotIndexInfo(slot);
  if (!info.ok()) return info;
  SapiResult r = p.openSlot(slot, img.metadata);
  if (!r.ok()) return r;
  for (std::size_t at = 0; at < img.payload.size(); at += 240) {
    // The last piece may be shorter: 500 bytes would go out as 240, 240 and 20, at offsets 0, 240
    // and 480 from the slot's address.
    const std::size_t n = std::min<std::size_t>(240, img.payload.size() - at);
    r = p.writeSlotData(slot, info.slot->address + static_cast<std::uint32_t>(at),
                        ByteView(img.payload).subspan(at, n));
    if (!r.ok()) return r;
  }
  return p.finallizeSlot(slot);
}

TEST(SimSlots, AnUpdateInstallsTheImagesAndStartsTheNewApplication) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  const AesKey internal = h.box().withState([](BoxState& s) { return s.internal_key; });
  auto p = h.host();
  const Image app = programmerImage(QRVProgSign::PKQRV_TYPE_PROGBOARD, 0x00001500, internal);
  // The slot is opened directly here, so the 51 can come from no other step.
  EXPECT_EQ(p->openSlot(255, app.metadata).errcode, 51u) << "only the bootloader writes slots";

  ASSERT_EQ(p->setBootloaderMode().errcode, PROGERR_OK);
  p->disconnect();
  p = h.host();
  ASSERT_TRUE(p->getBoardInfo().info->bootloader_mode);
  const Image se = programmerImage(QRVProgSign::PKQRV_TYPE_SE, 0x00020500, internal);
  // The SE image has to go first. Once slot 255 is installed the box runs its application again,
  // where slots cannot be opened.
  ASSERT_EQ(writeSlot(*p, 252, se).errcode, PROGERR_OK);
  ASSERT_EQ(writeSlot(*p, 255, app).errcode, PROGERR_OK);
  p->disconnect();

  p = h.host();
  const auto b = p->getBoardInfo();
  ASSERT_TRUE(b.info);
  EXPECT_FALSE(b.info->bootloader_mode) << "the new application runs";
  EXPECT_EQ(b.info->version, 0x00001500u);
  EXPECT_EQ(b.info->version_se, 0x00020500u);
  // The slot's own record must agree with the version in the board information.
  const auto slot = p->getSlotIndexInfo(255);
  ASSERT_TRUE(slot.slot);
  EXPECT_EQ(slot.slot->version, 0x00001500u);
}

// Unplugged in the middle of a slot write and plugged back in, the box has
// lost the half-written slot and starts where power-up takes it: in its
// bootloader when it was there or has no application, else its application.
TEST(SimSlots, PluggedBackInAfterACutTheBoxStartsWherePowerUpTakesIt) {
  SimOptions o;
  // The fault lets two slot writes through and strikes at the third, so 2 * 240 = 480 bytes have
  // arrived when the port disappears.
  o.faults.push_back(*parseFault("vanish:sub=29,skip=2"));
  Harness h(BoxState::factory(), o);
  ASSERT_TRUE(h.started()) << h.error();
  const AesKey internal = h.box().withState([](BoxState& s) { return s.internal_key; });
  const std::uint32_t installed = h.box().withState([](BoxState& s) { return s.version; });
  auto p = h.host();
  ASSERT_EQ(p->setBootloaderMode().errcode, PROGERR_OK);
  p->disconnect();
  p = h.host();
  const Image app = programmerImage(QRVProgSign::PKQRV_TYPE_PROGBOARD, 0x00001500, internal);
  EXPECT_EQ(writeSlot(*p, 255, app).errcode, ERRCODE_COMMERR);
  p->disconnect();
  ASSERT_FALSE(h.box().serving());
  // The half-written slot is still in the box's state at this point; the replug is what drops it.
  EXPECT_EQ(h.box().withState([](BoxState& s) { return s.open_slot->payload.size(); }), 480u);

  std::string error;
  ASSERT_TRUE(h.box().replug(&error)) << error;
  p = h.host();
  const auto b = p->getBoardInfo();
  ASSERT_TRUE(b.info);
  EXPECT_TRUE(b.info->bootloader_mode);
  EXPECT_EQ(b.info->version, installed) << "the old application is still there";
  EXPECT_FALSE(h.box().withState([](BoxState& s) { return s.open_slot.has_value(); }));
  p->disconnect();

  struct Case {
    bool bootloader;
    std::uint32_t version;
    bool starts_in_bootloader;
  };
  // The cases are the application running, the bootloader running, and version 0, which stands for
  // a box with no application and so must start in its bootloader.
  for (const Case& c :
       {Case{false, installed, false}, Case{true, installed, true}, Case{false, 0, true}}) {
    // The state is changed behind the host's back and matters at the next replug, which decides
    // the mode from these two values.
    h.box().withState([&](BoxState& s) {
      s.bootloader_mode = c.bootloader;
      s.version = c.version;
    });
    ASSERT_TRUE(h.box().replug(&error)) << error;
    p = h.host();
    const auto info = p->getBoardInfo();
    ASSERT_TRUE(info.info);
    EXPECT_EQ(info.info->bootloader_mode, c.starts_in_bootloader)
        << c.bootloader << " " << c.version;
    p->disconnect();
  }
}

TEST(SimSlots, RefusesImagesThatDoNotFitTheSlot) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  const AesKey internal = h.box().withState([](BoxState& s) { return s.internal_key; });
  AesKey other = internal;
  // One flipped bit is enough to make it a different key.
  other.key[0] ^= 1;
  // Sets the mode in the state before the host connects, so the test needs no switch and no second
  // connection.
  h.box().withState([](BoxState& s) { s.bootloader_mode = true; });
  auto p = h.host();
  Image corrupt = programmerImage(QRVProgSign::PKQRV_TYPE_PROGBOARD, 0x1500, internal);
  // The damage is done after sealing, so the metadata is still good and the payload no longer fits
  // it. The box reports 15, as it does for a wrong key.
  corrupt.payload[5] ^= 0xFF;
  struct Case {
    const char* what;
    std::uint8_t slot;
    Image image;
    std::uint64_t errcode;
  };
  // All rows use one box, so a refused image must also leave it able to take the next slot
  // request.
  const Case cases[] = {
      {"application image in the SE slot", 252,
       programmerImage(QRVProgSign::PKQRV_TYPE_PROGBOARD, 0x1500, internal), 8},
      {"image for another chip", 255,
       programmerImage(QRVProgSign::PKQRV_TYPE_PROGBOARD, 0x1500, internal, 38), 5},
      {"older secure element", 252,
       programmerImage(QRVProgSign::PKQRV_TYPE_SE, 0x00020402, internal), 9},
      {"sealed with another key", 255,
       programmerImage(QRVProgSign::PKQRV_TYPE_PROGBOARD, 0x1500, other), 15},
      {"damaged image", 255, corrupt, 15},
  };
  for (const auto& c : cases)
    EXPECT_EQ(writeSlot(*p, c.slot, c.image).errcode, c.errcode) << c.what;
  EXPECT_EQ(p->getBoardInfo().info->version, 0x00001406u) << "nothing was installed";
}

}  // namespace
}  // namespace qrv::sim
