// flashProduct end to end: real packages (encrypted, one compressed) stored
// with keyStore and slotStore, the virtual programmer flashing the product
// itself, the target's flash compared with the plain images, the log record,
// and the SmartStart QR image read back by zbarimg.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "StorageTestUtil.h"
#include "cli/procedures/SmartStartQr.h"
#include "console/Format.h"
#include "console/QRVProgMessage.h"
#include "console/QRVProgMessageLanguage.h"
#include "packages/QRVProgSign.h"
#include "sim/Protocol.h"
#include "support/ReportText.h"
#include "support/RunBinary.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::Pkg;
using test::runText;
using test::SimFixture;
using test::writePkg;
using S = QRVProgSign;

constexpr std::uint32_t kAppBase = 0x08006000, kBootBase = 0x08000000;
// A stored package's metadata: the image version, little-endian (its low byte first).
constexpr std::size_t kMetaVersionAt = 55;
// A log entry: the fixed fields, then the DSK when the product has one.
constexpr std::size_t kLogDskAt = 55;

// A key package's image: FF FF, the encryption key, FF FF FF FF, the signing
// key (X then Y), FF FF.
Bytes keyImage(const Bytes& encrypt, const Bytes& sign) {
  Bytes image = {0xFF, 0xFF};
  image.insert(image.end(), encrypt.begin(), encrypt.end());
  image.insert(image.end(), 4, 0xFF);
  image.insert(image.end(), sign.begin(), sign.end());
  image.insert(image.end(), 2, 0xFF);
  return image;
}

struct Product {
  Bytes app, boot, se;
  Bytes token_encrypt, token_sign;
};

// Stores key, firmware, bootloader, key package, SE image and, unless told
// otherwise, a RAM bootloader of the box's version.
Product storeProduct(SimFixture& sim, bool with_ram_bootloader = true) {
  const test::StoredKey key = test::sealedKey(sim, 11);
  EXPECT_EQ(sim.runDevice({"keyStore", key.text}).exitCode, 0);
  Product p;
  const fs::path d = sim.dir();
  p.app =
      writePkg(d / "app.pkqrv",
               {S::PKQRV_TYPE_APP, kAppBase, 9000, 0x01000002, true, true, 0x00020000}, key.key, 1);
  p.boot = writePkg(d / "boot.pkqrv", {S::PKQRV_TYPE_BOOTLOADER, kBootBase, 4000, 0x00000205},
                    key.key, 2);
  for (int i = 0; i < 16; ++i) p.token_encrypt.push_back(static_cast<std::uint8_t>(0xA0 + i));
  for (int i = 0; i < 64; ++i) p.token_sign.push_back(static_cast<std::uint8_t>(i));
  writePkg(d / "key.pkqrv",
           {S::PKQRV_TYPE_KEY, 0, 0, 1, false, true, 0, keyImage(p.token_encrypt, p.token_sign)},
           key.key, 3);
  // Newer than the target's SE (00.02.02.04), so the box upgrades it.
  p.se = writePkg(d / "se.pkqrv", {S::PKQRV_TYPE_SE, 0x08080000, 2048, 0x00020300}, key.key, 4);
  writePkg(d / "ram.pkqrv", {S::PKQRV_TYPE_RAMBOOT, 0x20000000, 1024, 0x01020007, false, false},
           key.key, 5);
  for (const char* f : {"app.pkqrv", "boot.pkqrv", "key.pkqrv", "se.pkqrv", "ram.pkqrv"}) {
    if (!with_ram_bootloader && std::string(f) == "ram.pkqrv") continue;
    const auto r = sim.runDevice({"slotStore", (d / f).string()});
    EXPECT_EQ(r.exitCode, 0) << f << "\n" << r.out;
  }
  return p;
}

Bytes targetBytes(SimFixture& sim, std::uint32_t addr, std::size_t n) {
  return sim.state([&](sim::BoxState& s) {
    s.target->setLockState(0);  // reading back needs no SWD, only the model
    Bytes out;
    s.target->read(addr, static_cast<std::uint32_t>(n), out);
    return out;
  });
}

TEST(FlashProduct, FlashesLocksAndLogsTheProduct) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const Product p = storeProduct(sim);
  const fs::path qr = sim.dir() / "qr";
  const fs::path profile = sim.dir() / "profile.json";
  std::ofstream(profile) << R"({"s2_keys": 135, "device_type": 7, "device_icon": 1792,
    "vendor": 0, "product_type": 4, "product_id": 1, "version": 258})";

  sim.clearRequests();
  const auto r = sim.runDevice(
      {"flashProduct", "-o", "DSK", "-u", "0102", "-dp", profile.string(), "-qr", qr.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Output to a pipe says what the programmer does once, as a plain line:
  // no redrawn indicator, but no silent gap in a log either.
  const auto waiting = r.out.find("Waiting for flashig");
  EXPECT_NE(waiting, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Waiting for flashig", waiting + 1), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
  const std::uint64_t uuid = sim.state([](sim::BoxState& s) { return s.target->uuid(); });
  for (const std::string& part :
       {std::string("Select slots"), std::string("Extra options"), std::string("FLASH"),
        strprintf("%016llX", static_cast<unsigned long long>(uuid)), std::string("Elapsed"),
        std::string("The QR code was saved")})
    EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;

  // The target is locked, holds the plain images and has the user data.
  EXPECT_EQ(sim.state([](sim::BoxState& s) { return s.target->lockState(); }), 1);
  EXPECT_EQ(targetBytes(sim, kAppBase, p.app.size()), p.app);
  EXPECT_EQ(targetBytes(sim, kBootBase, p.boot.size()), p.boot);
  EXPECT_EQ(targetBytes(sim, 0x0FE00000, 3), (Bytes{0x01, 0x02, 0xFF}));
  // The key tokens sit in the key page (the last page of the main flash), the
  // secure element runs the SE image, and the DSK follows the user data.
  constexpr std::uint32_t kKeyPage = 0x08000000 + 512 * 1024 - 8192;
  EXPECT_EQ(targetBytes(sim, kKeyPage + 646, 16), p.token_encrypt);
  EXPECT_EQ(targetBytes(sim, kKeyPage + 844, 64), p.token_sign);
  EXPECT_EQ(sim.state([](sim::BoxState& s) { return s.target->seImage(); }), p.se);
  EXPECT_EQ(sim.state([](sim::BoxState& s) { return s.target->seVersion(); }), 0x00020300u);

  // One production request, and no storage record read twice.
  const auto subs = sim.subcommands();
  EXPECT_EQ(test::countOf(subs, sim::SUBCMD_SWD_FLASH_RULE), 1u);
  EXPECT_EQ(test::countOf(subs, sim::SUBCMD_STOGARE_INFO_FILE), 5u);

  // The log shows the product with its DSK.
  const std::vector<Bytes> log = sim.state([](sim::BoxState& s) { return s.log; });
  ASSERT_EQ(log.size(), 1u);
  const Bytes dsk(log[0].begin() + kLogDskAt, log[0].end());
  EXPECT_EQ(targetBytes(sim, 0x0FE00000 + 128, 16), dsk);
  const auto info = sim.runDevice({"logInfo"});
  EXPECT_TRUE(contains(info.out, strprintf("%llX", static_cast<unsigned long long>(uuid))))
      << info.out;
  EXPECT_TRUE(contains(info.out, "KEY CRC32")) << info.out;

  // The QR images decode to the text built from the profile and the DSK.
  cli::DeviceProfile prof;
  ASSERT_EQ(cli::readDeviceProfile(profile.string(), prof), cli::ProfileError::None);
  const std::string text = cli::compile_zwave_qrcode(prof, dsk, prof.version);
  const fs::path named = qr / strprintf("%016llx.png", static_cast<unsigned long long>(uuid));
  for (const fs::path& img : {named, qr / "qrcode.png"}) {
    ASSERT_TRUE(fs::exists(img)) << img;
    EXPECT_EQ(runText("zbarimg --raw -q '" + img.string() + "'"), text + "\n") << img;
  }
}

// Older programmer firmware answers the one request when it is done.
TEST(FlashProduct, OlderFirmwareFlashesWithOneSynchronousRequest) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const Product p = storeProduct(sim);
  sim.state([](sim::BoxState& s) { s.version = 0x0000135C; });
  sim.clearRequests();
  const auto r = sim.runDevice({"flashProduct", "-o", "NO_LOCK"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Flashig. It might take up to 20.00 seconds")) << r.out;
  // No DSK was asked for, so the FLASH report has no DSK line.
  const std::string report = r.out.substr(r.out.find("Flashed chip UUID"));
  EXPECT_FALSE(contains(report, "DSK")) << report;
  EXPECT_EQ(targetBytes(sim, kAppBase, p.app.size()), p.app);
  // The request carries no sequence number: exactly 204 bytes after the subcommand.
  const auto reqs = sim.requests();
  const auto it = std::find_if(reqs.begin(), reqs.end(), [](const sim::RequestRecord& q) {
    return q.sub() == sim::SUBCMD_SWD_FLASH_RULE;
  });
  ASSERT_NE(it, reqs.end());
  EXPECT_EQ(it->data.size(), 1u + 204u);
}

// The RAM bootloader of another version is replaced in its own slot by the
// package shipped beside the executable (a copy of the binary carries one).
TEST(FlashProduct, OutdatedRamBootloaderIsRefreshedFromTheShippedPackage) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const Product p = storeProduct(sim);
  const fs::path bin = sim.dir() / "bin";
  const fs::path shipped = bin / "programmer" / "bootloader_ram" / "01.02.00.07";
  fs::create_directories(shipped);
  fs::copy_file(QRV_PROG7_BIN, bin / "qrv_prog7");
  sim.setBinary((bin / "qrv_prog7").string());
  const sim::AesKey none{};
  writePkg(shipped / "bootloader_ram_EFR32ZG23.programmer.pkqrv",
           {S::PKQRV_TYPE_RAMBOOT, 0x20000000, 1500, 0x01020007, false, false}, none, 9);
  // The stored one (slot 4) becomes 01.02.00.06, older than the box's 01.02.00.07.
  const std::uint32_t min = sim.state([](sim::BoxState& s) { return s.file_min; });
  sim.state([&](sim::BoxState& s) { s.files[min + 4].metadata[kMetaVersionAt] = 0x06; });
  sim.clearRequests();
  const auto r = sim.runDevice({"flashProduct", "-o", "NO_LOCK"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "bootloader_ram_EFR32ZG23.programmer.pkqrv")) << r.out;
  const auto subs = sim.subcommands();
  EXPECT_EQ(test::countOf(subs, sim::SUBCMD_STOGARE_CLEAR_FILE), 1u);  // the old one cleared
  EXPECT_EQ(test::countOf(subs, sim::SUBCMD_STOGARE_OPEN_FILE), 1u);   // the shipped one stored
  EXPECT_EQ(sim.state([&](sim::BoxState& s) { return s.files[min + 4].metadata[kMetaVersionAt]; }),
            0x07);
  EXPECT_EQ(targetBytes(sim, kAppBase, p.app.size()), p.app);
}

TEST(FlashProduct, RefusalsComeBeforeAnythingIsFlashed) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  storeProduct(sim);
  const fs::path bad = sim.dir() / "bad.json";
  std::ofstream(bad) << R"({"s2_keys": 1, "device_type": 1, "device_icon": 1, "vendor": 1,
    "product_type": 1, "product_id": 1})";  // no version
  const fs::path text = sim.dir() / "text.json";
  std::ofstream(text) << R"({"s2_keys": "1", "device_type": 1, "device_icon": 1, "vendor": 1,
    "product_type": 1, "product_id": 1, "version": 1})";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {{"-qr", "out"}, 27, "you must add \"-o DSK\" to your command"},
      {{"-o", "DSK", "-qr", "out"}, 27, "you must specify the \"--deviceProfile\" parameter"},
      {{"-o", "DSK", "-dp", bad.string()}, 27, "The file is not valid " + bad.string()},
      {{"-o", "DSK", "-dp", text.string()}, 27, "The file is not valid " + text.string()},
      {{"-o", "DSK", "-dp", "/nonexistent.json"}, 27, "Failed to open and read from file"},
      {{"-u", std::string(122, '0')}, 27, "is too long"},
      {{"-fi", "3"}, 27, "Specified index 3 not suitable for APP"},
  };
  for (const Case& c : cases) {
    sim.clearRequests();
    std::vector<std::string> args = {"flashProduct"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = sim.runDevice(args);
    EXPECT_EQ(r.exitCode, c.code) << c.message << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, c.message)) << c.message << "\n" << r.out;
    EXPECT_EQ(test::countOf(sim.subcommands(), sim::SUBCMD_SWD_FLASH_RULE), 0u) << c.message;
  }
  EXPECT_TRUE(sim.state([](sim::BoxState& s) { return s.log.empty(); }));
}

// Device profiles that must be refused before the programmer is opened:
// inputs that are not small regular files (a FIFO would hang the read,
// /dev/zero would grow without end), one whose lock is never let go, and
// numbers wider than their QR field, which would shift the label's digits.
TEST(FlashProduct, DeviceProfilesAreSmallFilesWhoseNumbersFitTheirFields) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string fields = R"("device_type": 1, "device_icon": 2, "vendor": 3,
    "product_type": 4, "product_id": 5, "version": 6)";
  auto profile = [&](const std::string& name, const std::string& members) {
    const fs::path p = sim.dir() / name;
    std::ofstream(p) << "{" << members << "}";
    return p.string();
  };
  const std::string fifo = (sim.dir() / "fifo.json").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large =
      profile("large.json", std::string(300 * 1024, ' ') + R"("s2_keys": 1, )" + fields);
  const std::string locked = profile("locked.json", R"("s2_keys": 1, )" + fields);
  const int lock_fd = ::open(locked.c_str(), O_RDONLY);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);

  const std::string read_failed = "Failed to open and read from file ";
  const std::string invalid = "The file is not valid ";
  const std::pair<std::string, std::string> cases[] = {
      {fifo, read_failed},
      {"/dev/zero", read_failed},
      {large, read_failed},
      {locked, read_failed},
      {profile("keys.json", R"("s2_keys": 1000, )" + fields), invalid},
      {profile("vendor.json", R"("s2_keys": 1, "device_type": 1, "device_icon": 2,
        "vendor": 99999999, "product_type": 4, "product_id": 5, "version": 6)"),
       invalid},
      {profile("version.json", R"("s2_keys": 1, "device_type": 1, "device_icon": 2, "vendor": 3,
        "product_type": 4, "product_id": 5, "version": 100000)"),
       invalid},
  };
  for (const auto& [path, message] : cases) {
    sim.clearRequests();
    const auto r = sim.runDevice({"flashProduct", "-o", "DSK", "-dp", path});
    EXPECT_FALSE(r.timedOut) << path;
    EXPECT_EQ(r.exitCode, 27) << path << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, message + path)) << path << "\n" << r.out;
    EXPECT_TRUE(sim.requests().empty()) << path;
  }
  ::close(lock_fd);

  // The widest values that fit are taken as they are.
  const cli::DeviceProfile widest = [&] {
    cli::DeviceProfile p;
    const std::string path =
        profile("widest.json", R"("s2_keys": 999, "device_type": 99999, "device_icon": 99999,
        "vendor": 99999, "product_type": 99999, "product_id": 99999, "version": 99999)");
    EXPECT_EQ(cli::readDeviceProfile(path, p), cli::ProfileError::None);
    return p;
  }();
  EXPECT_EQ(widest.s2_keys, 999);
  EXPECT_EQ(widest.version, 99999);
}

TEST(FlashProduct, LogFailureEndsWith56AfterTheFullReport) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  storeProduct(sim);
  sim.state([](sim::BoxState& s) {
    s.log_max = 1;
    s.log.assign(1, Bytes(71, 0));
  });
  const auto r = sim.runDevice({"flashProduct", "-o", "NO_LOCK"});
  EXPECT_EQ(r.exitCode, 56) << r.out;
  const auto flash = r.out.find("Flashed chip UUID");
  const auto warn = r.out.find("WARNING");
  ASSERT_NE(flash, std::string::npos) << r.out;
  ASSERT_NE(warn, std::string::npos) << r.out;
  EXPECT_LT(flash, warn) << r.out;
  EXPECT_EQ(sim.state([](sim::BoxState& s) { return s.target->lockState(); }), 0);
}

// The build lays the RAM bootloader packages out beside the executable; a box
// without a RAM bootloader gets the one shipped for its version.
TEST(FlashProduct, TheRamBootloaderShippedWithTheBuildIsStoredAndUsed) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const Product p = storeProduct(sim, false);
  const fs::path shipped = fs::path(QRV_PROG7_BIN).parent_path() / "programmer" / "bootloader_ram" /
                           "01.02.00.07" / "bootloader_ram_EFR32ZG23.programmer.pkqrv";
  ASSERT_TRUE(fs::exists(shipped)) << shipped;
  sim.clearRequests();
  const auto r = sim.runDevice({"flashProduct", "-o", "NO_LOCK"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "bootloader_ram_EFR32ZG23.programmer.pkqrv")) << r.out;
  EXPECT_EQ(test::countOf(sim.subcommands(), sim::SUBCMD_STOGARE_CLEAR_FILE),
            0u);  // nothing to clear
  EXPECT_EQ(test::countOf(sim.subcommands(), sim::SUBCMD_STOGARE_OPEN_FILE), 1u);
  EXPECT_EQ(targetBytes(sim, kAppBase, p.app.size()), p.app);

  // The file the box holds is the shipped package's inner package.
  std::ifstream in(shipped, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const DecodeResult d = S::decoder(file);
  ASSERT_TRUE(d.ok()) << d.error_str;
  const std::uint32_t min = sim.state([](sim::BoxState& s) { return s.file_min; });
  const Bytes stored = sim.state([&](sim::BoxState& s) {
    const sim::StoredFile& f = s.files.at(min + 4);  // the first free slot after four packages
    Bytes all = f.metadata;
    all.insert(all.end(), f.payload.begin(), f.payload.end());
    return all;
  });
  EXPECT_EQ(stored, d.inner);
}

// No package shipped for the box's RAM bootloader version: the selection
// stops before the stored one is cleared. A shipped package the box cannot
// use (a wrong version inside) is refused by the box, and the tool reports
// the box's last status.
TEST(FlashProduct, AMissingRamBootloaderStopsTheRun) {
  {
    SimFixture sim;
    ASSERT_TRUE(sim.ok()) << sim.error();
    storeProduct(sim);
    sim.state([](sim::BoxState& s) { s.version_boot_ram = 0x01020009; });
    sim.clearRequests();
    const auto r = sim.runDevice({"flashProduct", "-o", "NO_LOCK"});
    EXPECT_EQ(r.exitCode, 27) << r.out;
    const std::string path =
        (fs::path(QRV_PROG7_BIN).parent_path() / "programmer" / "bootloader_ram" / "01.02.00.09" /
         "bootloader_ram_EFR32ZG23.programmer.pkqrv")
            .string();
    EXPECT_TRUE(contains(r.out, "Failed to open and read from file " + path)) << r.out;
    for (int sub : {66, 62, 33}) EXPECT_EQ(test::countOf(sim.subcommands(), sub), 0u) << sub;
    const std::uint32_t min = sim.state([](sim::BoxState& s) { return s.file_min; });
    EXPECT_TRUE(sim.state([&](sim::BoxState& s) { return s.files.count(min + 4) == 1; }));
  }
  {
    SimFixture sim;
    ASSERT_TRUE(sim.ok()) << sim.error();
    storeProduct(sim, false);
    const fs::path bin = sim.dir() / "bin";
    const fs::path shipped = bin / "programmer" / "bootloader_ram" / "01.02.00.07";
    fs::create_directories(shipped);
    fs::copy_file(QRV_PROG7_BIN, bin / "qrv_prog7");
    sim.setBinary((bin / "qrv_prog7").string());
    writePkg(shipped / "bootloader_ram_EFR32ZG23.programmer.pkqrv",
             {S::PKQRV_TYPE_RAMBOOT, 0x20000000, 1500, 0x01020006, false, false}, sim::AesKey{}, 9);
    const auto r = sim.runDevice({"flashProduct", "-o", "NO_LOCK"});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(contains(r.out, "0x00000017")) << r.out;
    EXPECT_EQ(targetBytes(sim, kAppBase, 16), Bytes(16, 0xFF));
    EXPECT_TRUE(sim.state([](sim::BoxState& s) { return s.log.empty(); }));
  }
}

// The key was removed from the box after the packages were stored: the box
// refuses to flash and the tool names the reason.
TEST(FlashProduct, APackageNoLoadedKeyOpensIsRefusedByTheBox) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  storeProduct(sim);
  ASSERT_EQ(sim.runDevice({"keyReset"}).exitCode, 0);
  const auto r = sim.runDevice({"flashProduct", "-o", "NO_LOCK"});
  EXPECT_EQ(r.exitCode, 2) << r.out;
  EXPECT_TRUE(
      contains(r.out, "Could not find a key suitable for the file you are trying to upload"))
      << r.out;
  EXPECT_EQ(targetBytes(sim, kAppBase, 16), Bytes(16, 0xFF));
  EXPECT_TRUE(sim.state([](sim::BoxState& s) { return s.log.empty(); }));
}

// A locked chip is unlocked during the selection and then flashed; a chip
// that refuses the unlock over SWD ends the run before anything is flashed.
TEST(FlashProduct, ALockedChipIsUnlockedDuringTheSelection) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const Product p = storeProduct(sim);
  sim.state([](sim::BoxState& s) { s.target->setLockState(1); });
  sim.clearRequests();
  const auto r = sim.runDevice({"flashProduct"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const auto subs = sim.subcommands();
  EXPECT_EQ(test::countOf(subs, sim::SUBCMD_CHIP_UNLOCK), 1u);  // one unlock
  const auto unlock = std::find(subs.begin(), subs.end(), sim::SUBCMD_CHIP_UNLOCK);
  EXPECT_LT(unlock - subs.begin(),
            std::find(subs.begin(), subs.end(), sim::SUBCMD_SWD_FLASH_RULE) - subs.begin());
  EXPECT_EQ(sim.state([](sim::BoxState& s) { return s.target->lockState(); }), 1);  // locked again
  EXPECT_EQ(targetBytes(sim, kAppBase, p.app.size()), p.app);

  sim.state([](sim::BoxState& s) { s.target->setLockState(2); });
  sim.clearRequests();
  const auto refused = sim.runDevice({"flashProduct"});
  EXPECT_EQ(refused.exitCode, 2) << refused.out;
  EXPECT_TRUE(contains(refused.out, "The chip is locked. You can't unlock it via SWD"))
      << refused.out;
  EXPECT_EQ(test::countOf(sim.subcommands(), sim::SUBCMD_SWD_FLASH_RULE), 0u);
}

const char* kProfile = R"({"s2_keys": 135, "device_type": 7, "device_icon": 1792,
  "vendor": 0, "product_type": 4, "product_id": 1, "version": 258})";

// Without -qr the images go to QRVStorage/PROG_QR in the user's home.
TEST(FlashProduct, QrImagesGoToTheHomeFolderByDefault) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  storeProduct(sim);
  const fs::path profile = sim.dir() / "profile.json";
  std::ofstream(profile) << kProfile;
  const auto r = sim.runDevice({"flashProduct", "-o", "DSK", "-dp", profile.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::uint64_t uuid = sim.state([](sim::BoxState& s) { return s.target->uuid(); });
  const fs::path dir = sim.home() / "QRVStorage" / "PROG_QR";
  for (const fs::path& img :
       {dir / "qrcode.png",
        dir / strprintf("%016llx.png", static_cast<unsigned long long>(uuid))}) {
    EXPECT_TRUE(fs::is_regular_file(img)) << img;
    EXPECT_TRUE(contains(r.out, img.string())) << r.out;
  }
}

// A QR folder that cannot be made stops the run before flashing; an image
// that cannot be written ends it after the report, with the product flashed.
TEST(FlashProduct, QrImageFailures) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  storeProduct(sim);
  const fs::path profile = sim.dir() / "profile.json";
  std::ofstream(profile) << kProfile;
  const std::uint64_t uuid = sim.state([](sim::BoxState& s) { return s.target->uuid(); });
  const std::string uuid_name = strprintf("%016llx.png", static_cast<unsigned long long>(uuid));

  // A file where the folder should be.
  const fs::path file = sim.dir() / "not_a_folder";
  std::ofstream(file) << "x";
  sim.clearRequests();
  auto r = sim.runDevice(
      {"flashProduct", "-o", "DSK", "-dp", profile.string(), "-qr", (file / "qr").string()});
  EXPECT_EQ(r.exitCode, 34) << r.out;
  EXPECT_TRUE(contains(r.out, "Failed to create directory " + (file / "qr").string())) << r.out;
  EXPECT_EQ(test::countOf(sim.subcommands(), sim::SUBCMD_SWD_FLASH_RULE), 0u);

  // A folder nobody may create files in (even root: the process's own /proc
  // folder).
  struct Case {
    std::string dir;
    std::string failed;  // the image path that fails
    std::size_t saved;   // images saved before it
  };
  const fs::path with_dir = sim.dir() / "qr_taken";
  fs::create_directories(with_dir / "qrcode.png");  // a folder in the latest image's place
  const Case cases[] = {
      {"/proc/self", "/proc/self/" + uuid_name, 0},
      {with_dir.string(), (with_dir / "qrcode.png").string(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    const std::size_t flashed = sim.state([](sim::BoxState& s) { return s.log.size(); });
    r = sim.runDevice({"flashProduct", "-o", "DSK", "-dp", profile.string(), "-qr", c.dir});
    EXPECT_EQ(r.exitCode, 34) << r.out;
    EXPECT_EQ(sim.state([](sim::BoxState& s) { return s.log.size(); }), flashed + 1);
    const auto report = r.out.find("Flashed chip UUID");
    const auto error = r.out.find("Failed to open and write to file " + c.failed);
    ASSERT_NE(report, std::string::npos) << r.out;
    ASSERT_NE(error, std::string::npos) << r.out;
    EXPECT_LT(report, error);
    std::size_t saved = 0;
    for (auto at = r.out.find("The QR code was saved"); at != std::string::npos;
         at = r.out.find("The QR code was saved", at + 1))
      ++saved;
    EXPECT_EQ(saved, c.saved) << r.out;
  }
  EXPECT_TRUE(fs::is_directory(with_dir / "qrcode.png"));
  EXPECT_TRUE(fs::is_regular_file(with_dir / uuid_name));
}

// Runs the binary with its standard output on a pseudo-terminal and returns
// everything it wrote there.
struct TerminalRun {
  std::string out;
  int exitCode = -1;
};
TerminalRun runOnTerminal(const SimFixture& sim, std::vector<std::string> args) {
  args.insert(args.begin(), QRV_PROG7_BIN);
  args.push_back("-d");
  args.push_back(sim.device());
  std::vector<std::string> env = {"HOME=" + sim.home().string(), "QRV_PROG7_UPDATE_CHECK=0",
                                  "TERM=xterm"};
  // Everything the child needs is built before the fork.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  TerminalRun run;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0)
      run.out.append(buf, static_cast<std::size_t>(n));
    else if (!(n < 0 && errno == EINTR))
      break;  // EIO: the child closed the terminal
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

// On a terminal the waiting line is drawn while the box flashes and blanked
// before the report.
TEST(FlashProduct, TheWaitingLineIsDrawnAndClearedOnATerminal) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  storeProduct(sim);
  const TerminalRun r = runOnTerminal(sim, {"flashProduct", "-o", "NO_LOCK"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const QRVProgMessage m(false);
  const std::string status = QRVProgMessageLanguage::ARGS_CMD_APP_APP_START_WAIT;
  const auto drawn = r.out.find("\r" + m.print_wait(status, 0));
  const auto cleared = r.out.find("\r" + m.print_wait_clear(status, 0) + "\r");
  const auto report = r.out.find("Flashed chip UUID");
  ASSERT_NE(drawn, std::string::npos) << r.out;
  ASSERT_NE(cleared, std::string::npos) << r.out;
  ASSERT_NE(report, std::string::npos) << r.out;
  EXPECT_LT(drawn, cleared);
  EXPECT_LT(cleared, report);
}

}  // namespace
}  // namespace qrv
