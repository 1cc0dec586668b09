// The box's own records and settings as the project's programmer object reads
// them: board information, speeds, clock, pinout, button, presets, log, radio.

#include <gtest/gtest.h>

#include <chrono>

#include "SimHarness.h"
#include "programmer/QRVDeviceSn.h"

namespace qrv::sim {
namespace {

using test::Harness;

// The record grew at its end, so its length decides which fields the host may decode. From 65 to
// 69 bytes it gains the four-byte RAM bootloader version, and byte 77 adds the SWD status. A field
// beyond the end must come out as absent, not as zero.
TEST(SimSettings, BoardInformationDecodesAsOlderAndNewerFirmwareSendsIt) {
  struct Case {
    std::size_t length;
    bool has_boot, has_boot_ram, has_chip, has_swd_status;
  };
  const Case cases[] = {
      {53, false, false, false, false}, {65, true, false, false, false},
      {69, true, true, false, false},   {76, true, true, true, false},
      {77, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    BoxState s = BoxState::factory();
    // Makes the box answer with a record of just this length.
    s.board_info_length = c.length;
    Harness h(std::move(s));
    ASSERT_TRUE(h.started()) << h.error();
    const auto r = h.host()->getBoardInfo();
    ASSERT_EQ(r.errcode, PROGERR_OK);
    const BoardInfo& b = *r.info;
    EXPECT_EQ(b.version, 0x00001406u);
    EXPECT_EQ(b.uuid, 0x51C0FFEE00012345u);
    EXPECT_EQ(b.version_boot.has_value(), c.has_boot);
    EXPECT_EQ(b.version_boot_ram.has_value(), c.has_boot_ram);
    EXPECT_EQ(b.chip.has_value(), c.has_chip);
    EXPECT_EQ(b.swd_status.has_value(), c.has_swd_status);
    EXPECT_FALSE(b.bootloader_mode);
    EXPECT_TRUE(QRVDeviceSn(b.serial).getMetadata().is_valid);
  }
}

// Enters the bootloader and leaves it again through the host's own calls. After each switch the
// host object is replaced, so the new mode is seen over a fresh connection.
TEST(SimSettings, BootloaderModeServesOnlyWhatTheBootloaderKnows) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  ASSERT_EQ(p->setBootloaderMode().errcode, PROGERR_OK);
  p->disconnect();
  p = h.host();
  const auto b = p->getBoardInfo();
  ASSERT_TRUE(b.info);
  EXPECT_TRUE(b.info->bootloader_mode);
  EXPECT_FALSE(b.info->app_slot_free);
  // Status 11 is also what an unknown subcommand gets, so the bootloader treats this request as
  // one it does not have.
  EXPECT_EQ(p->supportTech().errcode, 11u);
  EXPECT_EQ(p->getSlotIndexInfo(255).errcode, PROGERR_OK);
  ASSERT_EQ(p->runApp().errcode, PROGERR_OK);
  p->disconnect();
  p = h.host();
  EXPECT_FALSE(p->getBoardInfo().info->bootloader_mode);
  // An answer without a value becomes an empty array here and fails the comparison instead of
  // being dereferenced.
  EXPECT_EQ(p->supportTech().value.value_or(Bytes{}), Bytes{0x7F});
}

// Refused speeds give status 1. The rows run in order on one box, and the accepted value of each
// kind comes after its refused one, so the getters below must return the accepted values.
TEST(SimSettings, SpeedsAreCheckedAndKept) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  struct Case {
    const char* what;
    std::function<SapiResult()> set;
    std::uint64_t errcode;
  };
  const Case cases[] = {
      {"SWD clock too slow", [&] { return p->setSwdSpeed(1023999); }, 1},
      {"SWD clock", [&] { return p->setSwdSpeed(8000000); }, 0},
      {"UART flashing speed too fast", [&] { return p->setUartSwd(2500001); }, 1},
      {"UART flashing speed", [&] { return p->setUartSwd(2000000); }, 0},
      {"host link speed not offered", [&] { return p->setUartSapi(115200); }, 1},
      {"PTI speed not offered", [&] { return p->pti_set_speed(115200); }, 1},
      {"PTI speed", [&] { return p->pti_set_speed(921600); }, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.set().errcode, c.errcode) << c.what;
  // A missing value turns into 0, which matches none of the expected speeds.
  EXPECT_EQ(p->getSwdSpeed().value.value_or(0), 8000000u);
  EXPECT_EQ(p->getSwdUartSpeed().value.value_or(0), 2000000u);
  EXPECT_EQ(p->pti_get_speed().value.value_or(0), 921600u);
  EXPECT_TRUE(p->getBoardInfo().info->b_user_data_valid) << "user settings are stored";
}

TEST(SimSettings, ClockRunsFromTheTimeItWasSetTo) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  ASSERT_EQ(p->rtcc_set(0x01020304).errcode, PROGERR_OK);
  // The fallback of 0 fails the lower limit, so a failed read cannot pass as a running clock. The
  // upper limit leaves 60 seconds for a slow test run.
  const auto now = p->rtcc_get().value.value_or(0);
  EXPECT_GE(now, 0x01020304u);
  EXPECT_LT(now, 0x01020304u + 60) << "it was set a moment ago";
}

TEST(SimSettings, PinoutChangesAreCheckedAndTakeEffectAtRestart) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  const Bytes factory = *p->getIdc().value;
  // Ten pairs of position and action, two bytes each, so the action of position i is at index 2 *
  // i + 1. Positions count from 0: position 1 is pin 2.
  ASSERT_EQ(factory.size(), 20u);
  EXPECT_EQ(factory[2 * 1 + 1], IDC_ACTION_SWD_SWDIO);
  struct Case {
    const char* what;
    Bytes pairs;
    std::uint64_t errcode;
  };
  // All rows go to the same box, so a refused row must not change the pinout for the next. The
  // last row frees the old SWDIO position in the same request that assigns the new one; assigning
  // it alone would leave SWDIO on two pins, which gives status 75.
  const Case cases[] = {
      {"a fixed ground position", {2, IDC_ACTION_BTN}, 49},
      {"an unknown action", {5, 6}, 1},
      {"a position past the connector", {10, IDC_ACTION_OFF}, 1},
      {"the button twice", {5, IDC_ACTION_BTN, 7, IDC_ACTION_BTN}, 75},
      {"SWDIO on a second pin", {5, IDC_ACTION_SWD_SWDIO}, 75},
      {"SWDIO moved to position 8 (pin 2 disabled)",
       {1, IDC_ACTION_OFF, 7, IDC_ACTION_SWD_SWDIO},
       0},
  };
  for (const auto& c : cases) EXPECT_EQ(p->idcSet(c.pairs).errcode, c.errcode) << c.what;
  const Bytes now = *p->getIdc().value;
  EXPECT_EQ(now[2 * 1 + 1], IDC_ACTION_OFF);
  EXPECT_EQ(now[2 * 7 + 1], IDC_ACTION_SWD_SWDIO);
  EXPECT_TRUE(p->getBoardInfo().info->b_user_data_idc_valid);

  // Remove SWDIO altogether: SWD keeps working until the box restarts.
  ASSERT_EQ(p->idcSet(Bytes{7, IDC_ACTION_OFF}).errcode, PROGERR_OK);
  // The engine has to be started first, because a connect with the engine stopped fails with 35
  // whatever the pinout is.
  p->swdStart();
  EXPECT_EQ(p->channel().swdConnect().errcode, PROGERR_OK);
  p->reboot();
  p->disconnect();
  p = h.host();
  p->swdStart();
  // The start before this is left unchecked; after the restart there is no SWDIO pin, and the
  // connect reports it.
  EXPECT_EQ(p->channel().swdConnect().errcode, 35u);
  ASSERT_EQ(p->idcReset().errcode, PROGERR_OK);
  // The reset must bring back the whole table, not just the SWDIO entry.
  EXPECT_EQ(*p->getIdc().value, factory);
}

TEST(SimSettings, ButtonRecordRoundTrips) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  const auto before = p->getButtonsIndexInfo(0);
  ASSERT_TRUE(before.value);
  Bytes packet = {0};  // button 0
  // The delays are sent back as they were read, two bytes each, so the packet changes the action
  // but should leave the timing alone.
  for (std::uint16_t d : {before.value->delay_debounce, before.value->delay_single_click,
                          before.value->delay_long_click, before.value->delay_free})
    appendLe(packet, d, 2);
  // The button number and four delays fill bytes 0 to 8, so this part starts at byte 9 and the
  // action, 5, is byte 12. That is the byte overwritten further down to get a refusal.
  packet.insert(packet.end(), {6, 1, 0, 5, 0, 0, 0, 0});  // flashProduct with preset 3
  ASSERT_EQ(p->setButtonsIndexInfo(packet).errcode, PROGERR_OK);
  const auto after = p->getButtonsIndexInfo(0);
  ASSERT_TRUE(after.value);
  ASSERT_EQ(after.value->button.size(), 1u);
  EXPECT_EQ(after.value->button[0].action, 5);
  EXPECT_EQ(after.value->delay_long_click, before.value->delay_long_click);
  Bytes bad = packet;
  bad[12] = 12;  // no such action
  EXPECT_EQ(p->setButtonsIndexInfo(bad).errcode, 1u);
  EXPECT_EQ(p->getButtonsIndexInfo(1).errcode, 1u) << "the box has one button";
}

TEST(SimSettings, PresetsAndLogFollowTheCapabilities) {
  BoxState s = BoxState::factory();
  // An entry is stored without a DSK, as 55 bytes; its first two bytes are a family and chip
  // number.
  Bytes entry(55, 0);
  entry[0] = 4;
  entry[1] = 9;
  s.log.push_back(entry);
  Harness h(std::move(s));
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  Bytes preset(236, 0xFF);
  ASSERT_EQ(p->setAutoOptionsFlash(3, preset).errcode, PROGERR_OK);
  EXPECT_EQ(p->channel().presetInfo(3).data.value_or(Bytes{}), preset);
  // The fallback is one byte long on purpose: a missing answer then counts as not empty and fails,
  // so just a real, empty answer passes as a free preset.
  EXPECT_TRUE(p->channel().presetInfo(4).data.value_or(Bytes{1}).empty()) << "a free preset";
  EXPECT_EQ(p->setAutoOptionsFlash(10, preset).errcode, 1u);
  // One byte short of the 236 a preset has. A wrong length has its own status, 82, while a wrong
  // preset number gives 1.
  EXPECT_EQ(p->setAutoOptionsFlash(2, Bytes(235, 0)).errcode, 82u);
  ASSERT_EQ(p->clearPreset(3).errcode, PROGERR_OK);
  EXPECT_TRUE(p->channel().presetInfo(3).data.value_or(Bytes{1}).empty());

  const auto count = p->getLogCount();
  ASSERT_TRUE(count.value);
  EXPECT_EQ(count.value->count_log, 1u);
  // With the DSK capability an entry carries its 16 DSK bytes.
  EXPECT_EQ(p->channel().getLog(0).data.value_or(Bytes{}).size(), 71u);
  // The capability is switched off while the box runs, and the same stored entry is then sent in
  // its short form.
  h.box().withState([](BoxState& st) { st.setCapability("DSK", false); });
  EXPECT_EQ(p->channel().getLog(0).data.value_or(Bytes{}).size(), 55u);
  // The log holds one entry, so index 1 is the first one past its end.
  EXPECT_EQ(p->channel().getLog(1).errcode, 65u);
  ASSERT_EQ(p->getLogReset(10.0).errcode, PROGERR_OK);
  EXPECT_EQ(p->getLogCount().value->count_log, 0u);

  h.box().withState([](BoxState& st) {
    st.setCapability("PRESETS", false);
    st.setCapability("Log", false);
  });
  // Without the capability the requests are answered like unknown subcommands, with 11.
  EXPECT_EQ(p->channel().presetInfo(0).errcode, 11u);
  EXPECT_EQ(p->getLogCount().errcode, 11u);
}

TEST(SimSettings, RadioTestRunsAndStops) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  // IEEE 802.15.4 numbers its 2.4 GHz channels 11 to 26, so 5 lies below the range.
  EXPECT_EQ(p->radiotest(1, 245, 5, 100, 1000).errcode, 1u) << "channel 5 is not 802.15.4";
  EXPECT_EQ(p->radiotest(9, 245, 11, 100, 1000).errcode, 1u) << "no mode 9";
  ASSERT_EQ(p->radiotest(1, 249, 15, 100, 60000).errcode, PROGERR_OK);
  auto st = p->radiotestGet();
  ASSERT_TRUE(st.value);
  EXPECT_EQ(st.value->mode, 1);
  EXPECT_EQ(st.value->protocol, 249);
  EXPECT_EQ(st.value->channel, 15);
  EXPECT_EQ(st.value->power, 100);
  EXPECT_EQ(st.value->timout, 60000u);
  // The remaining time must have started at no more than the requested 60000 and not yet have run
  // out.
  EXPECT_GT(st.value->timout_count, 0u);
  EXPECT_LE(st.value->timout_count, 60000u);
  ASSERT_EQ(p->radiotestManual(26, Bytes{0x11, 0x0E}).errcode, PROGERR_OK);
  // Channel 27 is one past the last. This refused packet is a single byte, so the check that
  // follows would notice if it had replaced the two-byte packet sent before it.
  EXPECT_EQ(p->radiotestManual(27, Bytes{0x11}).errcode, ERRCODE_WRONG_SAPI_INVALID);
  EXPECT_EQ(h.box().withState([](BoxState& s) { return s.radio.last_packet; }),
            (Bytes{0x11, 0x0E}));
  ASSERT_EQ(p->radiotestStop().errcode, PROGERR_OK);
  EXPECT_EQ(p->radiotestGet().value->mode, 0);
}

}  // namespace
}  // namespace qrv::sim
