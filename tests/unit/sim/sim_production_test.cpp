// The box's own production flashing: what it writes into the target, and the
// requests it refuses before it touches the target (each with the last status
// the host reports).

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "SimHarness.h"
#include "packages/QRVProgSign.h"
#include "programmer/ReportWait.h"
#include "sim/Engine.h"
#include "support/FakePort.h"

namespace qrv::sim {
namespace {

using qrv::test::FakeClock;
using test::Harness;
using S = QRVProgSign;

// The bootloader region is 0x6000 (24576) bytes long before the application starts, so the
// 1000-byte and 3000-byte test images cannot overlap in the target.
constexpr std::uint32_t kAppBase = 0x08006000, kBootBase = 0x08000000;
// The same pair goes into the package metadata and into the request. The refusal test sends family
// 2 against packages of family 4 and expects status 5.
constexpr std::uint8_t kFamily = 4, kChip = 9;  // EFR32ZG23B020F512IM48
// These are offsets, not absolute file numbers: productBox() and request() both add file_min, so
// the two must agree. Offset 7 is free, and the refusal test uses it to name a file that is not
// there.
constexpr std::uint32_t kRamBoot = 0, kApp = 1, kBoot = 2, kKey = 3, kSe = 4;
constexpr std::uint32_t kNone = 255;

// A stored package as the box keeps it after an upload.
StoredFile stored(std::uint8_t type, std::uint32_t base, Bytes image, std::uint32_t version,
                  std::optional<AesKey> key = std::nullopt) {
  PackageMetadata md;
  md.image = std::move(image);
  md.obj = S::PKQRV_OBJ_FORMAT_BIN;
  md.type = type;
  md.base_addr = base;
  md.filename = "pkg";
  md.version_app = version;
  md.family = kFamily;
  md.chip = kChip;
  md.timestamp = 1700000000;
  if (key) {
    // The flag and the profile go in together; a package without a key has neither and is stored
    // as plain.
    md.obj |= S::PKQRV_OBJ_FORMAT_AES_CTR;
    PkqrvProfile p;
    p.key = key->key;
    p.iv = key->iv;
    md.profile = p;
  }
  // The package is built and then taken apart again by the project's own packer and decoder, so
  // the stored bytes have the real layout rather than a hand-made one.
  const DecodeResult d = S::decoder(S::_append_header(md).value);
  StoredFile f;
  // The first 112 bytes of the inner part are the metadata and the rest is the payload. The split
  // relies on a successful decode that yields at least 112 bytes.
  f.metadata.assign(d.inner.begin(), d.inner.begin() + 112);
  f.payload.assign(d.inner.begin() + 112, d.inner.end());
  f.encrypted = key.has_value();
  // A RAM bootloader is filed under the programmer's own key index; the other package types use
  // index 0.
  f.index_key = type == S::PKQRV_TYPE_RAMBOOT ? PROGRAMMER_SAPI_SLOT_KEY_INDEX_PROGRAMMER : 0;
  return f;
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  // Byte i is seed + 7 * i modulo 256, so seed 0xA0 gives A0, A7, AE. As 7 is odd, no value
  // repeats within 256 bytes, and images with different seeds differ at each offset, which exposes
  // swapped or shifted writes.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// FF FF, encryption key, FF FF FF FF, signing key, FF FF.
Bytes keyImage() {
  // The image is 2 + 16 + 4 + 64 + 2 = 88 bytes long, with the encryption key at offset 2 and the
  // signing key at offset 22. On the target they land 198 bytes apart instead of 20, so a plain
  // copy of this image would not pass the test.
  Bytes image = {0xFF, 0xFF};
  const Bytes encrypt = pattern(16, 0xA0), sign = pattern(64, 0x10);
  image.insert(image.end(), encrypt.begin(), encrypt.end());
  image.insert(image.end(), 4, 0xFF);
  image.insert(image.end(), sign.begin(), sign.end());
  image.insert(image.end(), 2, 0xFF);
  return image;
}

// A box whose storage holds a complete EFR32ZG23 product, all plain.
BoxState productBox(const std::string& target = "EFR32ZG23") {
  BoxState s = BoxState::factory(target);
  // The package version is taken from the box's own version_boot_ram because the two have to
  // match; the refusal test flips a bit of metadata byte 55 and expects status 23.
  s.files[s.file_min + kRamBoot] =
      stored(S::PKQRV_TYPE_RAMBOOT, 0x20000000, pattern(512, 1), s.version_boot_ram);
  s.files[s.file_min + kApp] = stored(S::PKQRV_TYPE_APP, kAppBase, pattern(3000, 2), 0x01000002);
  s.files[s.file_min + kBoot] =
      stored(S::PKQRV_TYPE_BOOTLOADER, kBootBase, pattern(1000, 3), 0x00000205);
  s.files[s.file_min + kKey] = stored(S::PKQRV_TYPE_KEY, 0, keyImage(), 0);
  // Version 0x00020300 is above the 0x00020204 the simulated chip starts with, so this image does
  // get installed.
  s.files[s.file_min + kSe] = stored(S::PKQRV_TYPE_SE, 0, pattern(800, 4), 0x00020300);
  return s;
}

// The 204-byte production request naming relative storage files.
Bytes request(const BoxState& s, std::uint32_t ram, std::uint32_t key, std::uint32_t se, bool dsk,
              std::uint8_t family = kFamily, std::uint8_t chip = kChip) {
  Bytes r = {family, chip};
  // Application and bootloader are fixed here, while the caller picks the other three. The file
  // numbers are four bytes each, little endian, which brings the request to 2 + 5 * 4 = 22 bytes.
  for (std::uint32_t rel : {ram, kApp, kBoot, key, se}) appendLe(r, s.file_min + rel, 4);
  r.push_back(1);  // lock
  r.push_back(dsk ? 1 : 0);
  appendLe(r, 1700000000, 4);
  Bytes user(60, 0xFF);
  user[0] = 0x42;
  r.insert(r.end(), user.begin(), user.end());
  // The CRC covers just the 60 bytes of user data, not the filler after it.
  appendLe(r, crc32Of(user), 4);
  // The filler brings the user data up to its largest size: 60 + 4 + 64 = 128 bytes, which is why
  // the DSK is expected 128 bytes into the user-data area. With the 28 bytes before it and the 48
  // after it the request is 204 bytes long.
  r.insert(r.end(), 124 - 60, 0xFF);
  r.insert(r.end(), 48, 0x00);
  return r;
}

// Reads target memory past the chip's lock: the lock is lifted for the read and then put back.
// Without the last step the first test's later check for lock state 1 would fail because of its
// own reads.
Bytes targetBytes(Harness& h, std::uint32_t addr, std::uint32_t n) {
  return h.box().withState([&](BoxState& s) {
    const int lock = s.target->lockState();
    s.target->setLockState(0);
    Bytes out;
    s.target->read(addr, n, out);
    s.target->setLockState(lock);
    return out;
  });
}

TEST(SimProduction, WritesImagesKeyTokensSeAndDskIntoTheTarget) {
  Harness h(productBox());
  ASSERT_TRUE(h.started()) << h.error();
  // A copy of the state, so that request() can look up file_min without holding on to the live
  // box.
  const BoxState before = h.box().withState([](BoxState& s) { return s; });
  auto p = h.host();
  // The DSK is asked for twice, by a byte inside the request and by the second member of the
  // host's request object; the two have to say the same.
  const FlashUploadResult r =
      p->flashAppUpload({request(before, kRamBoot, kKey, kSe, true), true}, 5.0);
  ASSERT_EQ(r.errcode, PROGERR_OK);
  ASSERT_TRUE(r.info && r.info->dsk);

  EXPECT_EQ(targetBytes(h, kAppBase, 3000), pattern(3000, 2));
  EXPECT_EQ(targetBytes(h, kBootBase, 1000), pattern(1000, 3));
  // Key page: the last 8 KiB page of the main flash.
  const std::uint32_t page = 0x08000000 + 512 * 1024 - 8192;
  // The page starts at 0x0807E000, so the encryption key is at 0x0807E286 and the signing key at
  // 0x0807E34C.
  EXPECT_EQ(targetBytes(h, page + 646, 16), pattern(16, 0xA0));
  EXPECT_EQ(targetBytes(h, page + 844, 64), pattern(64, 0x10));
  // User data and its CRC, then the DSK after the largest user-data record.
  EXPECT_EQ(targetBytes(h, 0x0FE00000, 1)[0], 0x42);
  const Bytes dsk(r.info->dsk->begin(), r.info->dsk->end());
  // The DSK the host was told must be the one in the chip.
  EXPECT_EQ(targetBytes(h, 0x0FE00000 + 128, 16), dsk);
  h.box().withState([](BoxState& s) {
    EXPECT_EQ(s.target->seVersion(), 0x00020300u);
    EXPECT_EQ(s.target->seImage(), pattern(800, 4));
    EXPECT_EQ(s.target->lockState(), 1);
    EXPECT_EQ(s.log.size(), 1u);
  });
}

TEST(SimProduction, AnSeImageNoNewerThanTheChipsLeavesTheSeAsItIs) {
  BoxState s = productBox();
  // Only the SE file is replaced. Its version 0x00020100 is below the chip's 0x00020204, so the
  // request still succeeds but skips the SE step, and the SE image stays empty.
  s.files[s.file_min + kSe] = stored(S::PKQRV_TYPE_SE, 0, pattern(800, 4), 0x00020100);
  Harness h(s);
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  ASSERT_EQ(p->flashAppUpload({request(s, kRamBoot, kKey, kSe, false), false}, 5.0).errcode,
            PROGERR_OK);
  h.box().withState([](BoxState& st) {
    EXPECT_EQ(st.target->seVersion(), 0x00020204u);
    EXPECT_TRUE(st.target->seImage().empty());
  });
}

TEST(SimProduction, RefusalsLeaveTheTargetAndTheLogUntouched) {
  // This key is not loaded in the box, so a firmware sealed with it can be stored but not opened.
  const AesKey unknown{{1, 2, 3}, {4, 5, 6}};
  struct Case {
    const char* what;
    // Applied to a fresh product box before it starts, so a case changes one thing and nothing
    // carries over to the next case.
    std::function<void(BoxState&)> change;
    std::uint32_t ram = kRamBoot;
    std::uint8_t family = kFamily;
    std::uint32_t status;
  } cases[] = {
      {"no RAM bootloader in the named file", [](BoxState&) {}, 7, kFamily, 23},
      {"a RAM bootloader of another version",
       [](BoxState& s) { s.files[s.file_min + kRamBoot].metadata[55] ^= 1; }, kRamBoot, kFamily,
       23},
      {"a firmware no loaded key opens",
       [&](BoxState& s) {
         s.files[s.file_min + kApp] =
             stored(S::PKQRV_TYPE_APP, kAppBase, pattern(3000, 2), 0x01000002, unknown);
       },
       kRamBoot, kFamily, 22},
      {"a target of another family", [](BoxState& s) { s.target = TargetChip::create("ZGM230S"); },
       kRamBoot, kFamily, 61},
      {"a request for another family than the packages'", [](BoxState&) {}, kRamBoot, 2, 5},
      {"a key package that holds no key tokens",
       [](BoxState& s) {
         s.files[s.file_min + kKey] = stored(S::PKQRV_TYPE_KEY, 0, pattern(64, 9), 0);
       },
       kRamBoot, kFamily, 60},
      {"an SE image in the firmware's place",
       [](BoxState& s) { s.files[s.file_min + kApp] = s.files[s.file_min + kSe]; }, kRamBoot,
       kFamily, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxState s = productBox();
    c.change(s);
    Harness h(s);
    ASSERT_TRUE(h.started()) << h.error();
    auto p = h.host();
    const FlashUploadResult r =
        p->flashAppUpload({request(s, c.ram, kKey, kSe, false, c.family), false}, 5.0);
    ASSERT_NE(r.errcode, PROGERR_OK);
    ASSERT_TRUE(r.last_status);
    EXPECT_EQ(r.last_status->status, c.status);
    // Sixteen bytes of 0xFF at the application's base show that nothing was programmed there.
    EXPECT_EQ(targetBytes(h, kAppBase, 16), Bytes(16, 0xFF));
    h.box().withState([](BoxState& st) {
      EXPECT_TRUE(st.log.empty());
      EXPECT_EQ(st.target->lockState(), 0);
    });
  }
}

// The box's engine as the host's port, on a fake clock: the engine never
// sleeps, so a wait moves the clock to the engine's next output or to the
// wait's deadline. Five minutes of waiting cost no real time.
class EnginePort final : public PortInterface {
 public:
  // Both are held by reference and must outlive the port; the test declares them before the
  // programmer that owns it.
  EnginePort(Engine& engine, FakeClock& clock) : engine_(engine), clock_(clock) {}
  const std::string& name() const override { return name_; }
  bool Open() override { return true; }
  bool isOpened() const override { return true; }
  bool Write(std::span<const std::uint8_t> bytes) override {
    // The request is stamped with the fake time, from which the engine schedules its output.
    engine_.receive(Bytes(bytes.begin(), bytes.end()), clock_.now());
    return true;
  }
  void Flush() override {}
  // Returns at most size bytes, and fewer when the wait runs out; surplus bytes stay queued for
  // the next call.
  Bytes Read(std::size_t size, std::optional<double> timeout) override {
    waitFor(size, timeout.value_or(read_timeout_));
    Bytes out;
    while (out.size() < size && !rx_.empty()) {
      out.push_back(rx_.front());
      rx_.pop_front();
    }
    return out;
  }
  // Collects what is due now without moving the clock.
  std::size_t inWaiting() override {
    take();
    return rx_.size();
  }
  bool waitForData(double timeout) override { return waitFor(1, timeout); }
  // The speed is merely remembered. The engine is not told, so this port cannot show a speed
  // mismatch.
  void setBaudrate(int baud) override { baud_ = baud; }
  int getBaudrate() const override { return baud_; }
  void setReadTimeout(double seconds) override { read_timeout_ = seconds; }
  double getReadTimeout() const override { return read_timeout_; }
  void Close(bool) override {}

 private:
  void take() {
    const Bytes due = engine_.takeDue(clock_.now());
    rx_.insert(rx_.end(), due.begin(), due.end());
  }
  // Jumps from one engine output to the next until enough bytes are queued. With a timeout of 1 s
  // and output due after 0.3 s, the clock moves 0.3 s and the wait succeeds; with output due after
  // 1.4 s, it moves the full second and fails.
  bool waitFor(std::size_t size, double timeout) {
    const auto deadline = clock_.now() + toDuration(timeout);
    for (;;) {
      take();
      if (rx_.size() >= size) return true;
      const auto next = engine_.nextDue();
      // Output due exactly at the deadline still counts.
      if (!next || *next > deadline) {
        // The clock must move even when nothing arrives, or a caller that waits until a given time
        // would loop forever.
        clock_.advanceTo(deadline);
        take();
        return rx_.size() >= size;
      }
      clock_.advanceTo(*next);
    }
  }
  Engine& engine_;
  FakeClock& clock_;
  std::string name_ = "ENGINE";
  std::deque<std::uint8_t> rx_;
  int baud_ = 230400;
  double read_timeout_ = 1.0;
};

// The host's wait for the report of a numbered production request: it takes
// the report when the box sends one, and gives up at its bound when the
// report is lost.
TEST(SimProduction, TheReportWaitEndsAtItsBoundWhenNoReportComes) {
  constexpr auto kBound = std::chrono::minutes(5);
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "report lost" : "report sent");
    FakeClock clock;
    Engine engine(productBox());
    // The fault drops the report alone; the box still does the flashing.
    if (lost) engine.addFault(*parseFault("noreport:sub=33"));
    // The link gets the same fake clock as the port, so the bound is measured in the time that the
    // port's waits advance.
    QrvProgrammer prog(
        std::make_unique<QrvProgrammerSapi>(std::make_unique<EnginePort>(engine, clock), clock));
    ASSERT_TRUE(prog.connect());
    const FlashRequest req{request(engine.state(), kRamBoot, kKey, kSe, false), false};
    const SapiResult started = prog.flashAppUploadAsync(req);
    ASSERT_EQ(started.errcode, PROGERR_OK);

    std::size_t ticks = 0;
    const auto t0 = clock.now();
    const auto r = waitForReport(
        prog.channel().link().clock(), kBound,
        [&] { return prog.flashAppUploadAsyncWait(req, started); }, [&](std::size_t) { ++ticks; });
    const auto waited = clock.now() - t0;
    // The box flashed the product either way; only the report differs.
    EXPECT_EQ(engine.state().log.size(), 1u);
    if (!lost) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->errcode, PROGERR_OK);
      ASSERT_TRUE(r->info);
      EXPECT_EQ(r->info->uuid, engine.state().target->uuid());
      EXPECT_LT(waited, std::chrono::seconds(2));
    } else {
      EXPECT_FALSE(r);
      // Not a wait less, and no more than the one wait of a second after it.
      EXPECT_GE(waited, kBound);
      EXPECT_LE(waited, kBound + std::chrono::seconds(1));
      // Five minutes are 300 seconds, so the callback has to run at least once per second of
      // waiting on average.
      EXPECT_GE(ticks, 300u);
    }
  }
}

}  // namespace
}  // namespace qrv::sim
