// The box's state file: what a box leaves behind is what the next one starts
// with, and a damaged file is refused with a reason instead of crashing.

#include <gtest/gtest.h>

#include "SimHarness.h"
#include "packages/QRVProgSign.h"
#include "sim/Codec.h"

namespace qrv::sim {
namespace {

using test::Harness;

// Puts a box through a protocol session, saves its state as JSON and starts a second box from the
// loaded copy, which must answer as the first did. usedBox() builds that state, and the
// sessionKey() it stores is made again later to compare check values. Other tests carry flash
// content and the secure element image through the same save and load. The rest feed fromJson
// damaged documents, which must give a reason, and check the Base64 coding by itself.
AesKey sessionKey() {
  AesKey k;
  k.key.fill(0x11);
  k.iv.fill(0x22);
  return k;
}

// Changes a fresh box through the protocol, the way a user's session would.
BoxState usedBox() {
  Harness h(BoxState::factory("ZGM130S"));
  // ASSERT macros need a function returning void, so a failed start is passed on as an unused
  // factory state.
  if (!h.started()) return BoxState::factory();
  auto p = h.targetHost();
  // Both flash writes come before the lock, because a locked chip answers writes with an error.
  p->swdFlashWrite(0x00001000, Bytes{0xDE, 0xAD, 0xBE, 0xEF});
  p->swdFlashWrite(0x0FE00010, Bytes{0x01});
  p->swdChipLock();
  p->setSwdSpeed(12000000);
  p->setUartSapi(460800);  // pending until a restart
  p->idcSet(Bytes{7, IDC_ACTION_BTN});
  p->rtcc_set(1000);
  p->setAutoOptionsFlash(2, Bytes(236, 0x33));
  // A key package has to be sealed with the box's own internal key, so that key is read from the
  // state first.
  const AesKey internal = h.box().withState([](BoxState& s) { return s.internal_key; });
  KeyPackage k;
  k.key = sessionKey();
  p->setKeyIndexInfo(20, k.seal(internal, 77));
  PackageMetadata md;
  md.image.assign(700, 0x5C);
  md.obj = QRVProgSign::PKQRV_OBJ_FORMAT_BIN;
  md.type = QRVProgSign::PKQRV_TYPE_APP;
  md.filename = "kept.hex";
  md.family = 0;
  md.chip = 2;
  const auto inner = QRVProgSign::decoder(QRVProgSign::_append_header(md).value).inner;
  // The first 112 bytes of the inner package are the metadata that opens the file; the rest
  // follows as payload in one write.
  p->openFile(66, ByteView(inner).first(112));
  p->writeFileData(66, ByteView(inner).subspan(112));
  p->endFile(66);
  p->disconnect();
  // The log entry and the broken page are put straight into the state, as no request above creates
  // them. Returning s copies the state, so the result outlives the harness.
  return h.box().withState([](BoxState& s) {
    s.log.push_back(Bytes(55, 0x07));
    s.broken_pages.insert(100);
    return s;
  });
}

TEST(SimState, SavedStateLoadsIntoTheSameBox) {
  const BoxState before = usedBox();
  // usedBox() ignores the results of its requests; the stored file is the evidence that its upload
  // went through.
  ASSERT_EQ(before.files.size(), 1u) << "the session stored its package";
  const auto json = before.toJson();
  std::string error;
  const auto after = BoxState::fromJson(nlohmann::json::parse(json.dump()), &error);
  ASSERT_TRUE(after) << error;
  // Comparing JSON with JSON cannot reveal a field that toJson leaves out, which is why the
  // reloaded box is questioned as well.
  EXPECT_EQ(after->toJson(), json);

  // And the reloaded box answers as the old one did.
  Harness h(*after);
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.targetHost();
  // The fallback differs from the expected value, so a missing answer fails the check instead of
  // passing as a match.
  EXPECT_EQ(p->isLocked().value.value_or(0), 1);
  ASSERT_EQ(p->swdChipUnlock().errcode, PROGERR_OK);  // erases the main flash, keeps user data
  EXPECT_EQ(p->swdRead(0x0FE00010, 1).value.value_or(Bytes{}), Bytes{0x01});
  EXPECT_EQ(p->getSwdSpeed().value.value_or(0), 12000000u);
  // The answer holds two bytes per entry, the second being the action: entry 7 has it at 2 * 7 + 1
  // = 15. The 20-byte fallback keeps that index in range when no value came back.
  EXPECT_EQ(p->getIdc().value.value_or(Bytes(20, 0))[2 * 7 + 1], IDC_ACTION_BTN);
  EXPECT_EQ(p->getFileInfo(66).slot.value_or(StorageFileRecord{}).filename, "kept.hex");
  EXPECT_EQ(p->getKeyIndexInfo(20).value.value_or(KeyRecord{}).crc32, sessionKey().checkValue());
  EXPECT_EQ(p->channel().presetInfo(2).data.value_or(Bytes{}), Bytes(236, 0x33));
  EXPECT_EQ(p->getStogarePageInfo(100).value.value_or(StoragePageInfo{}).status,
            STORAGE_STATUS_BRICK);
  EXPECT_EQ(p->getLogCount().value.value_or(LogCount{}).count_log, 1u);
  const auto clock = p->rtcc_get().value.value_or(0);
  // The clock was set to 1000 and runs on, so the check allows a margin instead of an exact value.
  EXPECT_LT(clock, 1000u + 600) << "the clock offset survived";
  EXPECT_EQ(h.box().withState([](BoxState& s) { return s.pending_uart_speed; }), 460800)
      << "the pending host-link speed survived too";
}

TEST(SimState, FlashContentSurvivesExactly) {
  BoxState s = BoxState::factory("EFR32MG24");
  Bytes pattern(5000);
  // Mixing in the high byte keeps neighbouring 256-byte blocks different: index 0 gives 0 but
  // index 256 gives 1. Content moved by a whole block would therefore show.
  for (std::size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  pattern[4999] = 0xFF;  // a trailing erased byte must not shift anything
  // The 5000 bytes straddle 0x08010000, with 1000 below it and 4000 from it onwards, so a loss at
  // that boundary would be noticed.
  ASSERT_EQ(s.target->write(0x08010000 - 1000, pattern), MemResult::Ok);
  const auto loaded = BoxState::fromJson(nlohmann::json::parse(s.toJson().dump()));
  ASSERT_TRUE(loaded && loaded->target);
  Bytes back;
  ASSERT_EQ(loaded->target->read(0x08010000 - 1000, 5000, back), MemResult::Ok);
  EXPECT_EQ(back, pattern);
}

TEST(SimState, TheInstalledSeImageSurvives) {
  BoxState s = BoxState::factory("EFR32MG24");
  // 0xFF and the closing 0 are ordinary image bytes and must not be dropped as erased flash or
  // padding.
  const Bytes image = {1, 2, 3, 0xFF, 0};
  ASSERT_TRUE(s.target->upgradeSe(0x00030000, image));
  const auto loaded = BoxState::fromJson(nlohmann::json::parse(s.toJson().dump()));
  ASSERT_TRUE(loaded && loaded->target);
  EXPECT_EQ(loaded->target->seImage(), image);
  EXPECT_EQ(loaded->target->seVersion(), 0x00030000u);
}

TEST(SimState, RefusesDamagedFilesWithAReason) {
  const auto good = BoxState::factory().toJson();
  struct Case {
    const char* what;
    std::function<void(nlohmann::ordered_json&)> damage;
  };
  const Case cases[] = {
      {"not an object", [](auto& j) { j = nlohmann::ordered_json::array(); }},
      {"serial of the wrong size", [](auto& j) { j["serial"] = "00"; }},
      {"key package of the wrong size",
       [](auto& j) {
         // The outermost braces make a JSON array with one object in it, and the inner pairs
         // become that object's members.
         j["keys"] = {{{"index", 16}, {"package", "AA"}}};
       }},
      {"board information too short", [](auto& j) { j["board_info_length"] = 40; }},
      {"unknown target model", [](auto& j) { j["target"]["model"] = "Z80"; }},
      {"file payload not Base64",
       [](auto& j) {
         j["files"] = {{{"index", 64}, {"metadata", "!!"}, {"payload", ""}}};
       }},
      {"number where text belongs", [](auto& j) { j["uart_speed"] = "fast"; }},
  };
  for (const auto& c : cases) {
    // Each case damages its own copy, so the next one starts from a good document again.
    auto j = good;
    c.damage(j);
    std::string error;
    EXPECT_FALSE(BoxState::fromJson(nlohmann::json::parse(j.dump()), &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(SimState, Base64RoundTripsEveryLength) {
  // Lengths 0 to 9 cover each remainder modulo 3, and so endings with no, two and one padding
  // characters.
  for (std::size_t n = 0; n < 10; ++n) {
    Bytes b(n);
    // The values step down by 9 from 0xF7 to 0xAF, so the top bit is set in each byte and a
    // sign-extension mistake would show.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0xF7 * (i + 1));
    const std::string text = base64Encode(b);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64Decode(text), b) << n;
  }
  // A round trip alone would also pass with a wrong alphabet used in both directions; this known
  // pair pins the standard one.
  EXPECT_EQ(base64Encode(Bytes{'M', 'a', 'n'}), "TWFu");
  // Three characters are not a whole group of four, and in the next line the padding stands before
  // data. Both must decode to nothing.
  EXPECT_FALSE(base64Decode("TWF"));
  EXPECT_FALSE(base64Decode("T=Fu"));
}

}  // namespace
}  // namespace qrv::sim
