// The box writing a stored file into the target by itself (slot flashing,
// reported when done), and the target answering on its UART as the tuning
// firmware once its flash holds the firmware's image.

#include <gtest/gtest.h>

#include "SimHarness.h"
#include "link/Frame.h"
#include "packages/QRVProgSign.h"
#include "packages/ShippedFirmware.h"
#include "packages/StoragePackage.h"
#include "programmer/StorageUpload.h"
#include "sim/Engine.h"

namespace qrv::sim {
namespace {

using namespace std::chrono_literals;
using test::Harness;

constexpr const char* kIdentity = "QRVPROG7 TEST TUNING FIRMWARE 01";
constexpr std::uint32_t kFlash = 0x08000000;  // EFR32ZG23 main flash
constexpr std::uint32_t kVersion = 0x00030201;

Bytes tuneImage() {
  return shipped::tuneRailImage(kIdentity, kVersion, 4);
}

// ---- the tuning firmware on the UART ----

const SteadyTime t0{};
const SteadyTime later = t0 + 1h;

// The box with the tunnel open and, when asked, the tuning firmware in the target.
Engine tunnel(bool with_firmware) {
  Engine e(BoxState::factory());
  if (with_firmware) e.state().target->write(kFlash, tuneImage());
  e.receive(buildHostFrame(REQUEST_CODE, 0xFB,
                           Bytes{SUBCMD_SWD_UART_START, 0x00, 0x10, 0x0E, 0x00, 0x01}, true),
            t0);
  e.takeDue(later);
  return e;
}

// Writes bytes to the target's UART; returns what the target sent back (the
// data of the box's UART reports, in order).
Bytes toTarget(Engine& e, const Bytes& bytes) {
  Bytes data{SUBCMD_SWD_UART_WRITE};
  data.insert(data.end(), bytes.begin(), bytes.end());
  e.receive(buildHostFrame(REQUEST_CODE, 0xFB, data, true), t0);
  const Bytes out = e.takeDue(later);
  Bytes back;
  // ACK, the write's reply, then reports: SOF, LEN, 00, FB, 80, status, bytes, checksum.
  for (std::size_t i = 0; i + 1 < out.size();) {
    if (out[i] != SOF_CODE) {
      ++i;
      continue;
    }
    const std::size_t len = out[i + 1];
    if (out[i + 2] == REQUEST_CODE && out[i + 4] == SUBCMD_SWD_UART_READ)
      back.insert(back.end(), out.begin() + static_cast<std::ptrdiff_t>(i + 6),
                  out.begin() + static_cast<std::ptrdiff_t>(i + 1 + len));
    i += 2 + len;
  }
  return back;
}

Bytes hostFrame(std::uint8_t sub) {
  return buildHostFrame(REQUEST_CODE, 0xFB, Bytes{sub}, false);
}

Bytes ackAnd(const Bytes& data) {
  Bytes b{ACK_CODE};
  const Bytes f = buildDeviceFrame(RESPONSE_CODE, 0xFB, data);
  b.insert(b.end(), f.begin(), f.end());
  return b;
}

TEST(SimTuneRail, AnswersProbeBoardInformationAndRadioStop) {
  Engine e = tunnel(true);
  Bytes probe = {0, 0};
  probe.insert(probe.end(), kIdentity, kIdentity + 32);
  EXPECT_EQ(toTarget(e, hostFrame(0)), ackAnd(probe));
  EXPECT_EQ(toTarget(e, hostFrame(3)), ackAnd({3, 0, 0x01, 0x02, 0x03, 0x00}));
  EXPECT_EQ(toTarget(e, hostFrame(2)), ackAnd({2, 0}));
  EXPECT_EQ(toTarget(e, hostFrame(9)), ackAnd({9, 1})) << "an unknown subcommand is refused";
  EXPECT_EQ(e.state().uart.tune_rail_served, (std::vector<std::uint8_t>{0, 3, 2, 9}));
}

TEST(SimTuneRail, FramesSplitOverWritesAndDamagedOnes) {
  Engine e = tunnel(true);
  const Bytes frame = hostFrame(2);
  // The host's ACK of an earlier reply and half a frame: nothing yet.
  EXPECT_EQ(toTarget(e, {ACK_CODE, frame[0], frame[1], frame[2]}), Bytes{});
  EXPECT_EQ(toTarget(e, Bytes(frame.begin() + 3, frame.end())), ackAnd({2, 0}));
  Bytes bad = hostFrame(0);
  bad.back() ^= 0x55;
  EXPECT_EQ(toTarget(e, bad), Bytes{NACK_CODE});
  EXPECT_EQ(e.state().uart.tune_rail_served, (std::vector<std::uint8_t>{2}));
}

TEST(SimTuneRail, WithoutTheImageTheUartPeerAnswers) {
  Engine e = tunnel(false);
  EXPECT_EQ(toTarget(e, hostFrame(0)), hostFrame(0)) << "the echoing peer";
  // One byte off in the magic is no tuning firmware either.
  Bytes image = tuneImage();
  image[0] = 'X';
  Engine other = tunnel(false);
  other.state().target->write(kFlash, image);
  EXPECT_EQ(toTarget(other, hostFrame(0)), hostFrame(0));
}

// ---- slot flashing ----

struct Cut {
  Bytes metadata, payload;
};

Cut tunePackage(std::uint8_t family = 4) {
  PackageMetadata md;
  md.image = tuneImage();
  md.obj = QRVProgSign::PKQRV_OBJ_FORMAT_BIN;
  md.type = QRVProgSign::PKQRV_TYPE_TUNE;
  md.base_addr = kFlash;
  md.family = family;
  md.chip = 1;
  md.version_app = kVersion;
  md.filename = "tune_rail.pkqrv";
  const DecodeResult d = QRVProgSign::decoder(QRVProgSign::_append_header(md).value);
  return {Bytes(d.inner.begin(), d.inner.begin() + PACKAGE_METADATA_SIZE),
          Bytes(d.inner.begin() + PACKAGE_METADATA_SIZE, d.inner.end())};
}

SapiResult waitForReport(QrvProgrammer& p, const SapiResult& started) {
  SapiResult r;
  for (int i = 0; i < 10; ++i) {
    r = p.flasWriteSlotAsyncWait(started);
    if (r.errcode != ERRCODE_PROCESS_WAIT) break;
  }
  return r;
}

TEST(SimSlotFlash, WritesTheStoredImageAndReportsWithTheSequenceNumber) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.targetHost();
  const Cut pkg = tunePackage();
  ASSERT_TRUE(uploadStorageFile(*p, 64 + 5, pkg.metadata, pkg.payload).ok());
  ASSERT_TRUE(p->swdChipMassErase().ok());

  const SapiResult started = p->flasWriteSlotAsync(64 + 5);
  ASSERT_TRUE(started.ok());
  ASSERT_TRUE(started.seq.has_value());
  const SapiResult done = waitForReport(*p, started);
  EXPECT_EQ(done.errcode, 0u);
  const Bytes written = h.box().withState([](BoxState& s) {
    Bytes b;
    s.target->read(kFlash, static_cast<std::uint32_t>(tuneImage().size()), b);
    return b;
  });
  EXPECT_EQ(written, tuneImage());
}

TEST(SimSlotFlash, RefusalsArriveInTheReportWithTheLastStatus) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.targetHost();
  const Cut other_family = tunePackage(2);
  ASSERT_TRUE(uploadStorageFile(*p, 64, other_family.metadata, other_family.payload).ok());
  struct Case {
    std::uint32_t file;
    std::uint32_t status;
  };
  for (const Case& c : {Case{64 + 9, 65}, Case{64, 5}}) {
    const SapiResult started = p->flasWriteSlotAsync(c.file);
    ASSERT_TRUE(started.ok()) << c.file;
    const SapiResult done = waitForReport(*p, started);
    EXPECT_EQ(done.errcode, c.status) << c.file;
    ASSERT_TRUE(done.last_status.has_value());
    EXPECT_EQ(done.last_status->status, c.status);
  }
  EXPECT_EQ(h.box().withState([](BoxState& s) {
    Bytes b;
    s.target->read(kFlash, 8, b);
    return b;
  }),
            Bytes(8, 0xFF))
      << "nothing was written";
}

}  // namespace
}  // namespace qrv::sim
