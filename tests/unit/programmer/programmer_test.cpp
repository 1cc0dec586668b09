// The programmer object over the real channel and link, against a scripted box
// on a fake port: what goes out for each operation, and what comes back.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>

#include "link/Frame.h"
#include "programmer/QrvProgrammer.h"
#include "programmer/StorageUpload.h"
#include "support/FakePort.h"

namespace qrv {
namespace {

using test::FakeClock;
using test::FakePort;

// One host frame with its framing removed, as ScriptedBox::onWrite() stores it.
struct Request {
  std::uint8_t func;
  Bytes data;  // for 0xFB: subcommand, then arguments
  // Empty data gives 0, so a plain function without arguments can be asked for its subcommand
  // without reading past the end.
  std::uint8_t subcmd() const { return data.empty() ? 0 : data[0]; }
  // Drops the subcommand byte. Data of one byte or less gives an empty result, which keeps the
  // iterator range valid.
  Bytes args() const { return data.size() > 1 ? Bytes(data.begin() + 1, data.end()) : Bytes{}; }
};

// The defaults mean success without data: status 0 is acceptance, and any other status is a
// refusal.
struct Answer {
  std::uint8_t status = 0;
  Bytes data;
};

// Acknowledges every host frame and answers 0xFB requests from a table of
// handlers by subcommand; an unknown subcommand is refused with status 11.
// The last-status request reports `last_status` of the last refusal.
class ScriptedBox {
 public:
  using Handler = std::function<Answer(const Request&)>;

  explicit ScriptedBox(FakePort& port) : port_(port) {
    // The port calls back into this object through the captured pointer, so the box must stay
    // alive and in place as long as the port may be written to.
    port_.setResponder([this](const Bytes& w, int, FakePort&) { onWrite(w); });
  }

  // A later call for the same subcommand replaces the earlier handler, which lets a test change
  // the answer halfway through.
  void on(std::uint8_t subcmd, Handler h) { handlers_[subcmd] = std::move(h); }
  // Fixed answer for each request of this subcommand. The data is copied into the handler, so the
  // caller's bytes need not outlive the call.
  void reply(std::uint8_t subcmd, Bytes data, std::uint8_t status = 0) {
    on(subcmd, [data, status](const Request&) { return Answer{status, data}; });
  }
  // A report (type 0x00) queued right after the reply to the next request.
  void queueReport(Bytes report_data) { report_ = std::move(report_data); }
  // Only the low byte of this value reaches the reply, so it has to be at most 255.
  void setLastStatus(std::uint32_t status) { last_status_ = status; }

  const std::vector<Request>& requests() const { return requests_; }
  // Selects by subcommand in sending order. The log covers the whole test, so a count taken after
  // a second step includes the requests of the first.
  std::vector<Request> requestsOf(std::uint8_t subcmd) const {
    std::vector<Request> out;
    for (const auto& r : requests_) {
      if (r.func == 0xFB && r.subcmd() == subcmd) out.push_back(r);
    }
    return out;
  }

 private:
  // Runs on each write to the port: parse the frame, record it, acknowledge it, then answer if it
  // is a 0xFB request.
  void onWrite(const Bytes& w) {
    // The shortest frame has five bytes: start, length, type, function and checksum. Shorter
    // writes, such as a lone acknowledgement from the host, are ignored.
    if (w.size() < 5 || w[0] != SOF_CODE) return;
    Request req;
    // A zero where the short length would stand marks the extended form, used for data too long
    // for a one-byte length. It moves the function from index 3 to 5 and ends in two check bytes
    // instead of one.
    if (w[1] == 0) {  // extended frame: 01 00 LH LL TYPE FUNC DATA.. CRC CRC
      req.func = w[5];
      req.data.assign(w.begin() + 6, w.end() - 2);
    } else {
      req.func = w[3];
      req.data.assign(w.begin() + 4, w.end() - 1);
    }
    // Recorded before any answer is chosen, so refused requests count in requests() as well.
    requests_.push_back(req);
    // The acknowledgement is queued ahead of the reply because it confirms the frame itself, while
    // the reply belongs to the request inside it.
    port_.feed(Bytes{ACK_CODE});
    if (req.func != 0xFB) return;  // plain functions (soft reset) get no answer here

    Answer a;
    // Handled before the table, so a handler registered for this subcommand would not be called.
    // The status is a four-byte little-endian number, and the 0x11 to 0x44 bytes after it come
    // back as the uuid 0x44332211.
    if (req.subcmd() == QrvProgrammerSapi::SUBCMD_GET_LAST_STATUS) {
      a.data = Bytes{static_cast<std::uint8_t>(last_status_),
                     0,
                     0,
                     0,
                     0x11,
                     0x22,
                     0x33,
                     0x44,
                     0x55,
                     0x66,
                     0x77,
                     0x88,
                     0,
                     0,
                     0,
                     0};
    } else if (auto it = handlers_.find(req.subcmd()); it != handlers_.end()) {
      a = it->second(req);
    } else {
      a.status = 11;
    }
    // A reply repeats the subcommand, then gives the status, then the data; an answer without data
    // is thus two bytes long.
    Bytes body{req.subcmd(), a.status};
    body.insert(body.end(), a.data.begin(), a.data.end());
    port_.feed(buildDeviceFrame(RESPONSE_CODE, 0xFB, body));
    if (report_) {
      port_.feed(buildDeviceFrame(REQUEST_CODE, 0xFB, *report_));
      report_.reset();
    }
  }

  FakePort& port_;
  std::map<std::uint8_t, Handler> handlers_;
  std::vector<Request> requests_;
  std::optional<Bytes> report_;
  std::uint32_t last_status_ = 30;
};

class ProgrammerTest : public ::testing::Test {
 protected:
  ProgrammerTest() {
    // The programmer takes ownership of the port, so the raw pointer is saved before the move. It
    // stays valid as long as prog_ holds the port.
    auto port = std::make_unique<FakePort>(clock_);
    port_ = port.get();
    box_ = std::make_unique<ScriptedBox>(*port_);
    prog_ = std::make_unique<QrvProgrammer>(
        std::make_unique<QrvProgrammerSapi>(std::move(port), clock_));
  }

  // Brings the programmer to the state the target operations need. An ASSERT that fails in here
  // leaves just this helper, not the calling test.
  void connectSwd() {
    ASSERT_TRUE(prog_->connect());
    box_->reply(QrvProgrammerSapi::SUBCMD_SWD_CONNECT, {0x77, 0x24, 0xA0, 0x6B, 1});
    ASSERT_TRUE(prog_->swdConnect().ok());
  }

  // Members are destroyed in reverse order: the programmer with its port goes first, then the box
  // the port calls into, then the clock. Moving prog_ above the others would let teardown reach
  // objects that are already gone.
  FakeClock clock_;
  FakePort* port_ = nullptr;
  std::unique_ptr<ScriptedBox> box_;
  std::unique_ptr<QrvProgrammer> prog_;
};

TEST_F(ProgrammerTest, EveryOperationIsRefusedBeforeConnectWithoutSending) {
  QrvProgrammer& p = *prog_;
  // The methods return different result types; converting each to the common SapiResult keeps the
  // status and command bytes and lets one loop check them.
  const std::vector<std::pair<const char*, std::function<SapiResult()>>> ops = {
      {"getBoardInfo", [&] { return SapiResult(p.getBoardInfo()); }},
      {"supportTech", [&] { return SapiResult(p.supportTech()); }},
      {"getSwdSpeed", [&] { return SapiResult(p.getSwdSpeed()); }},
      {"pti_get_speed", [&] { return SapiResult(p.pti_get_speed()); }},
      {"rtcc_get", [&] { return SapiResult(p.rtcc_get()); }},
      {"getIdc", [&] { return SapiResult(p.getIdc()); }},
      {"getButtonsIndexInfoAll", [&] { return SapiResult(p.getButtonsIndexInfoAll()); }},
      {"radiotestGet", [&] { return SapiResult(p.radiotestGet()); }},
      {"runApp", [&] { return p.runApp(); }},
      {"getKeyIndexInfoAll", [&] { return SapiResult(p.getKeyIndexInfoAll()); }},
      {"getStogareFileInfoAll", [&] { return SapiResult(p.getStogareFileInfoAll()); }},
      {"presetInfo", [&] { return SapiResult(p.presetInfo(0)); }},
      {"getLog", [&] { return SapiResult(p.getLog(0, {})); }},
      {"swdStart", [&] { return p.swdStart(); }},
      {"swdConnect", [&] { return SapiResult(p.swdConnect()); }},
      {"swdChipReboot", [&] { return p.swdChipReboot(); }},
      {"flasWriteSlotAsync", [&] { return p.flasWriteSlotAsync(1); }},
      {"swdUartRead", [&] { return p.swdUartRead(); }},
  };
  for (const auto& [name, op] : ops) {
    const SapiResult r = op();
    EXPECT_EQ(r.errcode, ERRCODE_WRONG_CONNECT) << name;
    // An empty cmd_list shows that the refusal came from the programmer object itself, before any
    // request was built.
    EXPECT_TRUE(r.cmd_list.empty()) << name;
  }
  p.reboot();
  // Looks at the raw port writes instead of the parsed requests, so even bytes the box would
  // ignore count. This is also the check on reboot(), whose call has no result to look at here.
  EXPECT_TRUE(port_->writes().empty());
}

TEST_F(ProgrammerTest, TargetGuardsFollowTheSwdAndFamilyConnection) {
  ASSERT_TRUE(prog_->connect());
  struct Case {
    const char* name;
    std::function<SapiResult()> op;
  };
  // Three levels build on each other: connected to the programmer, connected to the chip over SWD,
  // and connected to the chip's family. Each guard has its own error code.
  QrvProgrammer& p = *prog_;
  const Case swd_ops[] = {
      {"swdRead", [&] { return SapiResult(p.swdRead(0, 4)); }},
      {"swdFlashWrite", [&] { return p.swdFlashWrite(0, Bytes{1}); }},
      {"isLocked", [&] { return SapiResult(p.isLocked()); }},
      {"swdChipHaltCore", [&] { return p.swdChipHaltCore(); }},
      {"swdConnectFamily", [&] { return SapiResult(p.swdConnectFamily()); }},
      {"swdGetVersionSe", [&] { return SapiResult(p.swdGetVersionSe()); }},
      {"swdChipMassErase", [&] { return p.swdChipMassErase(); }},
      {"swdDisConnect", [&] { return p.swdDisConnect(); }},
  };
  for (const auto& c : swd_ops) EXPECT_EQ(c.op().errcode, ERRCODE_WRONG_SWD_CONNECT) << c.name;
  // Opening the connection sends no request, so an empty list proves that the refusals stayed
  // local.
  EXPECT_TRUE(box_->requests().empty());

  connectSwd();
  EXPECT_TRUE(prog_->isSwdConnected());
  // The SWD connection has already sent something, so the lock check below compares against this
  // count instead of zero.
  const std::size_t sent = box_->requests().size();
  const SapiResult lock = prog_->swdChipLock();
  EXPECT_EQ(lock.errcode, ERRCODE_WRONG_SWD_CONNECT_FAMILY);
  EXPECT_TRUE(lock.cmd_list.empty());
  EXPECT_EQ(box_->requests().size(), sent);

  // The programmer not knowing the family still makes the family connection.
  box_->reply(QrvProgrammerSapi::SUBCMD_SWD_CONNECT_FAMILY, {255});
  const auto family = prog_->swdConnectFamily();
  ASSERT_TRUE(family.ok());
  // The answer 255 clears b_support, but the family state is set all the same, and the lock
  // refused earlier now goes through.
  EXPECT_FALSE(family.value->b_support);
  EXPECT_TRUE(prog_->isFamilyConnected());
  box_->reply(QrvProgrammerSapi::SUBCMD_LOCK, {});
  EXPECT_TRUE(prog_->swdChipLock().ok());

  box_->reply(QrvProgrammerSapi::SUBCMD_SWD_DIS_CONNECT, {});
  EXPECT_TRUE(prog_->swdDisConnect().ok());
  // After the SWD disconnect the guard is back at the SWD level, though the programmer itself is
  // still connected.
  EXPECT_EQ(prog_->swdRead(0, 4).errcode, ERRCODE_WRONG_SWD_CONNECT);
}

TEST_F(ProgrammerTest, LengthRulesGiveWrongDataLen) {
  ASSERT_TRUE(prog_->connect());
  // Board information needs 53 bytes, as the later part of this test shows, so 52 is one short.
  box_->reply(QrvProgrammerSapi::SUBCMD_BOARDINFO, Bytes(52, 0));
  box_->reply(QrvProgrammerSapi::SUBCMD_RTC_GET, Bytes(7, 0));
  box_->reply(QrvProgrammerSapi::SUBCMD_GET_IDC, Bytes(18, 0));
  box_->reply(QrvProgrammerSapi::SUBCMD_STOGARE_KEY_MASK, Bytes(4, 0));
  EXPECT_EQ(prog_->getBoardInfo().errcode, ERRCODE_WRONG_DATA_LEN);
  EXPECT_EQ(prog_->rtcc_get().errcode, ERRCODE_WRONG_DATA_LEN);
  EXPECT_EQ(prog_->getIdc().errcode, ERRCODE_WRONG_DATA_LEN);
  EXPECT_EQ(prog_->getStogareKeyMask().errcode, ERRCODE_WRONG_DATA_LEN);
  // A length error is not a programmer refusal: no last-status fetch.
  EXPECT_TRUE(box_->requestsOf(QrvProgrammerSapi::SUBCMD_GET_LAST_STATUS).empty());

  box_->reply(QrvProgrammerSapi::SUBCMD_BOARDINFO, Bytes(53, 0));
  const auto info = prog_->getBoardInfo();
  ASSERT_TRUE(info.ok());
  // On success cmd_list still holds what was sent: the function 0xFB and then the subcommand, here
  // 9.
  EXPECT_EQ(info.cmd_list, (Bytes{0xFB, 9}));
  EXPECT_FALSE(info.info->bootloader_mode);

  connectSwd();
  // For a read the expected length comes from the request: 15 bytes in answer to 16 is an error
  // even though the box reported success.
  box_->reply(QrvProgrammerSapi::SUBCMD_SWD_READ, Bytes(15, 0xAB));
  EXPECT_EQ(prog_->swdRead(0x100, 16).errcode, ERRCODE_WRONG_DATA_LEN);
}

TEST_F(ProgrammerTest, RefusalIsReturnedUnchangedWithItsLastStatus) {
  ASSERT_TRUE(prog_->connect());
  // Status 0x1E is 30 in decimal, the errcode expected below. On such a refusal the programmer
  // itself asks for the last status and attaches it to the result.
  box_->reply(QrvProgrammerSapi::SUBCMD_SUPPORT_TECH, {}, 0x1E);
  box_->setLastStatus(30);
  const auto r = prog_->supportTech();
  EXPECT_EQ(r.errcode, 30u);
  EXPECT_EQ(r.cmd_list, (Bytes{0xFB, 41}));
  ASSERT_TRUE(r.last_status);
  EXPECT_EQ(r.last_status->status, 30u);
  EXPECT_EQ(r.last_status->uuid, 0x44332211u);
  // A refused request has no value, so callers must look at ok() before using it.
  EXPECT_FALSE(r.value);
}

TEST_F(ProgrammerTest, ReadLoopCutsIntoChunksOf2048) {
  connectSwd();
  // The arguments are address and length, four little-endian bytes each. The returned bytes follow
  // the low byte of the address, which repeats every 256 bytes, so swapped chunks would look
  // alike; the request arguments are therefore checked separately.
  box_->on(QrvProgrammerSapi::SUBCMD_SWD_READ, [](const Request& r) {
    const auto a = r.args();
    const std::uint32_t addr = a[0] | (a[1] << 8) | (a[2] << 16) | (a[3] << 24);
    const std::uint32_t len = a[4] | (a[5] << 8) | (a[6] << 16) | (a[7] << 24);
    Bytes out(len);
    for (std::uint32_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(addr + i);
    return Answer{0, out};
  });
  std::vector<std::size_t> progress;
  const auto r = prog_->swdReadLoop(
      0x08000000, 5000, [&](std::size_t done, std::size_t) { progress.push_back(done); });
  ASSERT_TRUE(r.ok());
  // A finished loop stands for several requests, so its result carries no single command.
  EXPECT_TRUE(r.cmd_list.empty());
  ASSERT_EQ(r.value->size(), 5000u);
  for (std::size_t i = 0; i < 5000; ++i) ASSERT_EQ((*r.value)[i], static_cast<std::uint8_t>(i));
  const auto reads = box_->requestsOf(QrvProgrammerSapi::SUBCMD_SWD_READ);
  ASSERT_EQ(reads.size(), 3u);
  // 5000 splits into 2048 + 2048 + 904. The addresses grow by 0x800, and the last length 904 is
  // 0x388, sent as 88 03 00 00.
  EXPECT_EQ(reads[0].args(), (Bytes{0x00, 0x00, 0x00, 0x08, 0x00, 0x08, 0, 0}));
  EXPECT_EQ(reads[1].args(), (Bytes{0x00, 0x08, 0x00, 0x08, 0x00, 0x08, 0, 0}));
  EXPECT_EQ(reads[2].args(), (Bytes{0x00, 0x10, 0x00, 0x08, 0x88, 0x03, 0, 0}));
  // Progress is the running total after each chunk, not the size of the chunk.
  EXPECT_EQ(progress, (std::vector<std::size_t>{2048, 4096, 5000}));

  // Zero bytes succeed with an empty value and no request, so the read count stays at three.
  const auto empty = prog_->swdReadLoop(0, 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value->empty());
  EXPECT_EQ(box_->requestsOf(QrvProgrammerSapi::SUBCMD_SWD_READ).size(), 3u);
}

TEST_F(ProgrammerTest, WriteLoopStopsAtTheFirstFailedChunk) {
  connectSwd();
  int writes = 0;
  // Refuses the second write alone. The counter is captured by reference, so it must live as long
  // as the handler can be called.
  box_->on(QrvProgrammerSapi::SUBCMD_FLASH_WRITE, [&](const Request&) {
    return Answer{static_cast<std::uint8_t>(++writes == 2 ? 41 : 0), {}};
  });
  Bytes image(5000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);

  const SapiResult r = prog_->swdFlashWriteLoop(0x1000, image);
  // The box reports 30 as its last status, so 41 shows that errcode comes from the refused reply
  // itself.
  EXPECT_EQ(r.errcode, 41u);
  const auto sent = box_->requestsOf(QrvProgrammerSapi::SUBCMD_FLASH_WRITE);
  // The 5000 bytes would take three chunks; the third is not sent once the second fails.
  ASSERT_EQ(sent.size(), 2u);
  // The failed result is the second chunk's: address 0x1800 and its bytes.
  ASSERT_EQ(r.cmd_list.size(), 2u + 4 + 2048);
  EXPECT_EQ(Bytes(r.cmd_list.begin() + 2, r.cmd_list.begin() + 6), (Bytes{0x00, 0x18, 0, 0}));
  EXPECT_EQ(r.cmd_list[6], image[2048]);
  EXPECT_EQ(sent[0].args().size(), 4u + 2048);

  // Moves the counter past 2 so that the handler accepts from here on.
  writes = 10;
  const std::size_t before = box_->requestsOf(QrvProgrammerSapi::SUBCMD_FLASH_WRITE).size();
  EXPECT_TRUE(prog_->swdFlashWriteLoop(0, Bytes(2048, 1)).ok());
  EXPECT_TRUE(prog_->swdFlashWriteLoop(0, Bytes{}).ok());
  // Exactly 2048 bytes make one request with no empty one behind it, and an empty image makes
  // none, hence one more in total.
  EXPECT_EQ(box_->requestsOf(QrvProgrammerSapi::SUBCMD_FLASH_WRITE).size(), before + 1);
}

TEST_F(ProgrammerTest, StorageWritesGoInPiecesOf240) {
  ASSERT_TRUE(prog_->connect());
  box_->reply(QrvProgrammerSapi::SUBCMD_SLOT_WRITE_INDEX, {});
  Bytes image(500);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(prog_->writeSlotDataLoop(255, 0x00040000, image).ok());
  const auto slot = box_->requestsOf(QrvProgrammerSapi::SUBCMD_SLOT_WRITE_INDEX);
  ASSERT_EQ(slot.size(), 3u);
  // Each piece carries the slot byte and a little-endian address. 500 splits into 240 + 240 + 20,
  // so the second address is 0x00040000 + 240 = 0x000400F0 and the third adds 480, or 0x1E0.
  const std::pair<Bytes, std::size_t> expected[] = {{{255, 0x00, 0x00, 0x04, 0x00}, 0},
                                                    {{255, 0xF0, 0x00, 0x04, 0x00}, 240},
                                                    {{255, 0xE0, 0x01, 0x04, 0x00}, 480}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Bytes args = slot[i].args();
    EXPECT_EQ(Bytes(args.begin(), args.begin() + 5), expected[i].first) << i;
    // Five leading bytes, slot and address, are taken off before the data length is compared.
    EXPECT_EQ(args.size() - 5, i < 2 ? 240u : 20u);
    EXPECT_EQ(args[5], image[expected[i].second]);
  }

  int pieces = 0;
  box_->on(QrvProgrammerSapi::SUBCMD_STOGARE_WRITE_FILE, [&](const Request&) {
    return Answer{static_cast<std::uint8_t>(++pieces == 2 ? 69 : 0), {}};
  });
  const SapiResult r = prog_->writeFileDataLoop(3, image);
  EXPECT_EQ(r.errcode, 69u);
  EXPECT_EQ(box_->requestsOf(QrvProgrammerSapi::SUBCMD_STOGARE_WRITE_FILE).size(), 2u);
  // The failed piece's command is 0xFB, the subcommand, a four-byte file number and 240 data
  // bytes. Unlike the slot write it has no address, so the pieces rely on arriving in order.
  EXPECT_EQ(r.cmd_list.size(), 2u + 4 + 240);
}

TEST_F(ProgrammerTest, DisconnectEndsTheSwdConnectionFirst) {
  connectSwd();
  box_->reply(QrvProgrammerSapi::SUBCMD_SWD_DIS_CONNECT, {});
  prog_->disconnect();
  // The SWD disconnect needs an open port, so it has to go out before the port is closed.
  EXPECT_EQ(box_->requestsOf(QrvProgrammerSapi::SUBCMD_SWD_DIS_CONNECT).size(), 1u);
  EXPECT_FALSE(prog_->isConnected());
  EXPECT_FALSE(prog_->isSwdConnected());
  EXPECT_FALSE(port_->isOpened());
  prog_->disconnect();  // nothing more
  EXPECT_EQ(box_->requestsOf(QrvProgrammerSapi::SUBCMD_SWD_DIS_CONNECT).size(), 1u);

  // The SWD state does not survive a disconnect: after connecting again it has to be established
  // anew, so there is nothing to end here.
  ASSERT_TRUE(prog_->connect());
  prog_->disconnect();  // no SWD connection: no disconnect request
  EXPECT_EQ(box_->requestsOf(QrvProgrammerSapi::SUBCMD_SWD_DIS_CONNECT).size(), 1u);
}

TEST_F(ProgrammerTest, ConnectFailsWhenThePortCannotOpen) {
  port_->setOpenResult(false);
  EXPECT_FALSE(prog_->connect());
  // A failed open leaves the object in the unconnected state, with the same refusal as if
  // connect() had not been called.
  EXPECT_EQ(prog_->getBoardInfo().errcode, ERRCODE_WRONG_CONNECT);
}

// Builds the result part of a flash report: 52 bytes, or 68 with a 16-byte DSK at the end. Marker
// bytes at the start of the serial (0), the uuid (16) and the DSK (52) show whether each field is
// decoded from the right offset.
Bytes flashResult(bool with_dsk) {
  Bytes r(with_dsk ? 68 : 52, 0);
  for (int i = 0; i < 16; ++i) r[i] = static_cast<std::uint8_t>(0x30 + i);
  r[16] = 0x99;
  if (with_dsk) r[52] = 0xD5;
  return r;
}

TEST_F(ProgrammerTest, AsyncFlashReportWithStatus77StillCarriesTheResult) {
  ASSERT_TRUE(prog_->connect());
  const FlashRequest request{Bytes(204, 0x5A), true};
  box_->reply(QrvProgrammerSapi::SUBCMD_SWD_FLASH_RULE, {});
  // The start call returns once the box accepts the job. The outcome comes later as a separate
  // report, and seq ties the two together.
  const SapiResult started = prog_->flashAppUploadAsync(request);
  ASSERT_TRUE(started.ok());
  ASSERT_TRUE(started.seq);
  // The sequence number is the first argument byte, in front of the 204 request bytes, which makes
  // 205.
  EXPECT_EQ(box_->requestsOf(33)[0].args()[0], *started.seq);
  EXPECT_EQ(box_->requestsOf(33)[0].args().size(), 205u);

  // Nothing yet: a wait, not a failure.
  EXPECT_EQ(prog_->flashAppUploadAsyncWait(request, started, 0.5).errcode, ERRCODE_PROCESS_WAIT);

  // A report holds the subcommand, the status, the sequence number and then the result. It goes
  // out as a request frame because the box sends it unasked.
  Bytes report{33, 77, *started.seq};
  const Bytes result = flashResult(true);
  report.insert(report.end(), result.begin(), result.end());
  port_->feed(buildDeviceFrame(REQUEST_CODE, 0xFB, report));
  box_->setLastStatus(77);
  const auto done = prog_->flashAppUploadAsyncWait(request, started);
  // Status 77 makes the result a failure, yet info is filled in. Callers that need the serial or
  // the DSK must not drop it on errcode alone.
  EXPECT_EQ(done.errcode, 77u);
  ASSERT_TRUE(done.last_status);
  EXPECT_EQ(done.last_status->status, 77u);
  ASSERT_TRUE(done.info);
  EXPECT_EQ(done.info->serial[0], 0x30);
  EXPECT_EQ(done.info->uuid & 0xFF, 0x99u);
  ASSERT_TRUE(done.info->dsk);
  EXPECT_EQ((*done.info->dsk)[0], 0xD5);
}

TEST_F(ProgrammerTest, AsyncFlashReportIsDecodedAndLengthChecked) {
  ASSERT_TRUE(prog_->connect());
  box_->reply(QrvProgrammerSapi::SUBCMD_SWD_FLASH_RULE, {});
  const FlashRequest no_dsk{Bytes(204, 1), false};
  const SapiResult started = prog_->flashAppUploadAsync(no_dsk);
  // The same report layout with status 0 and the 52-byte result that has no DSK.
  Bytes report{33, 0, *started.seq};
  const Bytes result = flashResult(false);
  report.insert(report.end(), result.begin(), result.end());
  port_->feed(buildDeviceFrame(REQUEST_CODE, 0xFB, report));
  const auto done = prog_->flashAppUploadAsyncWait(no_dsk, started);
  ASSERT_TRUE(done.ok());
  // Whether a DSK is decoded depends on the request, which is why the wait call takes the request
  // again.
  EXPECT_FALSE(done.info->dsk);

  // The same 52 bytes are too short when the request asked for a DSK.
  const FlashRequest with_dsk{Bytes(204, 1), true};
  const SapiResult again = prog_->flashAppUploadAsync(with_dsk);
  // The new job has its own sequence number, so the old report is readdressed to it; otherwise the
  // length check would not be what this case tests.
  report[2] = *again.seq;
  port_->feed(buildDeviceFrame(REQUEST_CODE, 0xFB, report));
  EXPECT_EQ(prog_->flashAppUploadAsyncWait(with_dsk, again).errcode, ERRCODE_WRONG_DATA_LEN);
}

TEST_F(ProgrammerTest, KeyListingReadsEveryOccupiedSlotInOrder) {
  ASSERT_TRUE(prog_->connect());
  // The first byte gives the lowest key number, 0x20. The last two are the occupancy bits, lowest
  // first: 0x05 sets slots 0 and 2, and 0x80 in the second byte sets slot 15.
  box_->reply(QrvProgrammerSapi::SUBCMD_STOGARE_KEY_MASK, {0x20, 0, 0, 0, 0, 0x05, 0x80});
  // Returns the requested number as the key's CRC, so the loop below can tell which key each entry
  // was read for.
  box_->on(QrvProgrammerSapi::SUBCMD_KEY_INDEX_INFO, [](const Request& r) {
    return Answer{0, {r.args()[0], 0, 0, 0, 1}};
  });
  const auto keys = prog_->getKeyIndexInfoAll();
  ASSERT_TRUE(keys.ok());
  ASSERT_EQ(keys.value->size(), 3u);
  const std::uint32_t expected[] = {0, 2, 15};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*keys.value)[i].index, expected[i]);
    // The request uses the lowest number plus the slot, so slots 0, 2 and 15 are read as 0x20,
    // 0x22 and 0x2F.
    EXPECT_EQ((*keys.value)[i].info.crc32, 0x20 + expected[i]);
  }
  EXPECT_EQ(keys.mask_dict->min, 0x20u);

  // The first failing read is returned instead.
  box_->on(QrvProgrammerSapi::SUBCMD_KEY_INDEX_INFO, [](const Request& r) {
    return Answer{static_cast<std::uint8_t>(r.args()[0] == 0x22 ? 65 : 0), {1, 0, 0, 0, 0}};
  });
  const auto failed = prog_->getKeyIndexInfoAll();
  EXPECT_EQ(failed.errcode, 65u);
  EXPECT_EQ(failed.cmd_list, (Bytes{0xFB, 42, 0x22, 0, 0, 0}));
  // The entry read before the failure is dropped; the caller gets a full list or none.
  EXPECT_FALSE(failed.value);
}

TEST_F(ProgrammerTest, LogEntryLengthFollowsTheDskCapability) {
  ASSERT_TRUE(prog_->connect());
  // 71 bytes is the entry length with a DSK. The box sends the same bytes both times, so the
  // capability mask alone decides whether they are accepted.
  box_->reply(QrvProgrammerSapi::SUBCMD_LOG_GET, Bytes(71, 1));
  const Bytes with_dsk{0x01};
  EXPECT_TRUE(prog_->getLog(0, with_dsk).ok());
  // 0x02 sets bit 1, not the DSK's bit 0, so another length is expected.
  EXPECT_EQ(prog_->getLog(0, Bytes{0x02}).errcode, ERRCODE_WRONG_DATA_LEN);
  EXPECT_EQ(box_->requestsOf(QrvProgrammerSapi::SUBCMD_LOG_GET)[0].args(), (Bytes{0, 0, 0, 0}));
}

TEST(CapabilityMasks, TechnologyNamesNameTheirBits) {
  const std::vector<std::pair<std::string, int>> techs = {
      {"DSK", 0}, {"RTC", 1}, {"Log", 2},    {"Pinout change", 3},
      {"PTI", 4}, {"GPC", 5}, {"PRESETS", 6}};
  for (const auto& [name, bit] : techs) EXPECT_EQ(QrvProgrammer::support_tech_bit(name), bit);
  // Names are matched with case, and an unknown one gives no bit instead of a default.
  EXPECT_EQ(QrvProgrammer::support_tech_bit("dsk"), std::nullopt);
}

TEST(CapabilityMasks, TechnologyAndFamilyBits) {
  // 0x42 has bits 1 and 6 set, which are RTC and PRESETS.
  const Bytes mask{0x42};
  const std::pair<const char*, bool> techs[] = {
      {"DSK", false}, {"RTC", true},  {"Log", false},    {"Pinout change", false},
      {"PTI", false}, {"GPC", false}, {"PRESETS", true},
  };
  for (const auto& [name, set] : techs) {
    EXPECT_EQ(QrvProgrammer::supportTechTest(mask, name), set) << name;
    // A bit beyond the end of the mask counts as not supported, so an empty mask is valid input.
    EXPECT_FALSE(QrvProgrammer::supportTechTest(Bytes{}, name)) << name;
  }

  // The bits run on across bytes: 0x21 sets 0 and 5, and bit 1 of the second byte is family 8 + 1
  // = 9.
  const Bytes families{0x21, 0x02};  // families 0, 5 and 9
  EXPECT_TRUE(QrvProgrammer::supportFamilyTest(families, 0));
  EXPECT_TRUE(QrvProgrammer::supportFamilyTest(families, 5));
  EXPECT_FALSE(QrvProgrammer::supportFamilyTest(families, 1));
  // Family 9 has its bit set just as 5 has, but the two tests answer the other way round for it.
  // Family 10 has a clear bit and 300 lies past the mask, so neither counts as unsupported.
  EXPECT_FALSE(QrvProgrammer::supportFamilyTest(families, 9));
  EXPECT_TRUE(QrvProgrammer::unSupportFamilyTest(families, 9));
  EXPECT_FALSE(QrvProgrammer::unSupportFamilyTest(families, 5));
  EXPECT_FALSE(QrvProgrammer::unSupportFamilyTest(families, 10));
  EXPECT_FALSE(QrvProgrammer::unSupportFamilyTest(families, 300));
}

// ---- uploads of a package into a storage file or a system slot ----

struct EventLog {
  std::vector<UploadEvent> events;
  // As with the box, the sink points back to this object, which must outlive the upload.
  UploadEventSink sink() {
    return [this](const UploadEvent& e) { events.push_back(e); };
  }
};

bool sameEvents(const std::vector<UploadEvent>& got,
                const std::vector<std::tuple<UploadEventKind, std::size_t, int>>& want) {
  // The sizes are compared first, so want[i] below stays in range.
  if (got.size() != want.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto& [kind, done, percent] = want[i];
    if (got[i].kind != kind || got[i].done != done || got[i].percent() != percent) return false;
  }
  return true;
}

TEST_F(ProgrammerTest, StorageFileUploadOpensSendsInPiecesAndCloses) {
  ASSERT_TRUE(prog_->connect());
  for (auto sub :
       {QrvProgrammerSapi::SUBCMD_STOGARE_OPEN_FILE, QrvProgrammerSapi::SUBCMD_STOGARE_WRITE_FILE,
        QrvProgrammerSapi::SUBCMD_STOGARE_END_FILE})
    box_->reply(sub, {});
  const Bytes metadata(112, 0x5A);
  Bytes payload(241);
  // The XOR makes the bytes differ across the payload: the first is 0x33 and the one at 240 is
  // 0xC3, so a second piece taken from the wrong place would be noticed.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i ^ 0x33);
  EventLog log;

  ASSERT_TRUE(uploadStorageFile(*prog_, 0x44, metadata, payload, log.sink()).ok());

  std::vector<std::uint8_t> order;
  for (const auto& r : box_->requests()) order.push_back(r.subcmd());
  // Open, two data pieces, close. The box needs the open before any data and the close after the
  // last piece.
  EXPECT_EQ(order, (std::vector<std::uint8_t>{62, 63, 63, 64}));
  const Bytes index{0x44, 0, 0, 0};
  Bytes open = index;
  open.insert(open.end(), metadata.begin(), metadata.end());
  EXPECT_EQ(box_->requests()[0].args(), open);
  // 241 bytes go as 240 + 1, each after the file number, without an offset.
  Bytes first = index, second = index;
  first.insert(first.end(), payload.begin(), payload.begin() + 240);
  second.push_back(payload[240]);
  EXPECT_EQ(box_->requests()[1].args(), first);
  EXPECT_EQ(box_->requests()[2].args(), second);
  EXPECT_EQ(box_->requests()[3].args(), index);
  // The percentage is rounded down: 240 of 241 bytes is 99.58 and shows as 99, so 100 appears only
  // when all bytes are sent. Finished repeats the final count.
  EXPECT_TRUE(sameEvents(log.events, {{UploadEventKind::Started, 0, 0},
                                      {UploadEventKind::Progress, 240, 99},
                                      {UploadEventKind::Progress, 241, 100},
                                      {UploadEventKind::Finished, 241, 100}}));
}

TEST_F(ProgrammerTest, SystemSlotUploadWritesAtConsecutiveAddresses) {
  ASSERT_TRUE(prog_->connect());
  for (auto sub :
       {QrvProgrammerSapi::SUBCMD_SLOT_START_INDEX, QrvProgrammerSapi::SUBCMD_SLOT_WRITE_INDEX,
        QrvProgrammerSapi::SUBCMD_SLOT_END_INDEX})
    box_->reply(sub, {});
  const Bytes payload(496, 0xA5);
  ASSERT_TRUE(uploadSystemSlot(*prog_, 254, 0x080E0000, Bytes(112, 1), payload).ok());
  const auto writes = box_->requestsOf(QrvProgrammerSapi::SUBCMD_SLOT_WRITE_INDEX);
  ASSERT_EQ(writes.size(), 3u);
  // The address moves on by the bytes already sent: 0x080E0000, then + 0xF0, then + 0x1E0. The 496
  // bytes leave 16 for the last piece.
  const std::pair<Bytes, std::size_t> expected[] = {{{254, 0x00, 0x00, 0x0E, 0x08}, 240},
                                                    {{254, 0xF0, 0x00, 0x0E, 0x08}, 240},
                                                    {{254, 0xE0, 0x01, 0x0E, 0x08}, 16}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Bytes args = writes[i].args();
    EXPECT_EQ(Bytes(args.begin(), args.begin() + 5), expected[i].first) << i;
    EXPECT_EQ(args.size() - 5, expected[i].second) << i;
  }
  EXPECT_EQ(box_->requests().front().subcmd(), QrvProgrammerSapi::SUBCMD_SLOT_START_INDEX);
  EXPECT_EQ(box_->requests().front().args().at(0), 254);
  EXPECT_EQ(box_->requests().back().subcmd(), QrvProgrammerSapi::SUBCMD_SLOT_END_INDEX);
  // The end request carries the slot number alone, without address or length.
  EXPECT_EQ(box_->requests().back().args(), Bytes{254});
}

TEST_F(ProgrammerTest, UploadStopsAtTheFirstRefusalAndLeavesTheFileOpen) {
  ASSERT_TRUE(prog_->connect());
  box_->reply(QrvProgrammerSapi::SUBCMD_STOGARE_OPEN_FILE, {});
  box_->reply(QrvProgrammerSapi::SUBCMD_STOGARE_END_FILE, {});
  int pieces = 0;
  box_->on(QrvProgrammerSapi::SUBCMD_STOGARE_WRITE_FILE, [&](const Request&) {
    return Answer{static_cast<std::uint8_t>(++pieces == 2 ? 69 : 0), {}};
  });
  EventLog log;
  // 720 bytes would be three full pieces, and the second one is refused.
  const UploadResult r = uploadStorageFile(*prog_, 3, Bytes(112, 0), Bytes(720, 7), log.sink());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failed->errcode, 69u);
  EXPECT_EQ(r.failed->cmd_list.size(), 2u + 4 + 240) << "the failed piece's request";
  // The closing request is left out after a failure, so the box is not told that an incomplete
  // file is finished.
  EXPECT_TRUE(box_->requestsOf(QrvProgrammerSapi::SUBCMD_STOGARE_END_FILE).empty());
  EXPECT_EQ(box_->requestsOf(QrvProgrammerSapi::SUBCMD_STOGARE_WRITE_FILE).size(), 2u);
  // The Failed event keeps the count of accepted bytes: 240 of 720 is 33 percent, and the refused
  // piece is not included.
  EXPECT_TRUE(sameEvents(log.events, {{UploadEventKind::Started, 0, 0},
                                      {UploadEventKind::Progress, 240, 33},
                                      {UploadEventKind::Failed, 240, 33}}));

  // A refused open sends no data at all.
  box_->reply(QrvProgrammerSapi::SUBCMD_STOGARE_OPEN_FILE, {}, 67);
  log.events.clear();
  // The earlier upload's pieces are still in the request log, so the check below compares with
  // this count.
  const std::size_t writes = box_->requestsOf(QrvProgrammerSapi::SUBCMD_STOGARE_WRITE_FILE).size();
  EXPECT_EQ(uploadStorageFile(*prog_, 3, Bytes(112, 0), Bytes(32, 7), log.sink()).failed->errcode,
            67u);
  EXPECT_EQ(box_->requestsOf(QrvProgrammerSapi::SUBCMD_STOGARE_WRITE_FILE).size(), writes);
  // Started is reported after the box has accepted the open, so a refused open yields a single
  // Failed event with nothing done.
  EXPECT_TRUE(sameEvents(log.events, {{UploadEventKind::Failed, 0, 0}}));
}

}  // namespace
}  // namespace qrv
