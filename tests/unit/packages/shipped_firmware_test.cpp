// The stand-in firmware images that ship beside the tool, and the packages the
// build makes of them (in the build folder, where the tests run).

#include <gtest/gtest.h>

#include <filesystem>

#include "packages/ChipFamilies.h"
#include "packages/QRVProgSign.h"
#include "packages/SafeFile.h"
#include "packages/ShippedFirmware.h"

namespace qrv {
namespace {

constexpr const char* kIdentity = "QRVPROG7 TUNE RAIL FIRMWARE V001";

TEST(ShippedFirmware, TuneRailHeaderReadsBackAndRefusesWhatIsNotOne) {
  const auto image = shipped::tuneRailImage(kIdentity, 0x00010203, 4);
  ASSERT_EQ(image.size(), shipped::kTuneRailImageSize);
  const auto info = shipped::readTuneRailImage(image);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->identity, kIdentity);
  EXPECT_EQ(info->version, 0x00010203u);
  EXPECT_EQ(info->family, 4);

  // An identity of another length or with control characters makes no image.
  EXPECT_TRUE(shipped::tuneRailImage("SHORT", 1, 4).empty());
  EXPECT_TRUE(shipped::tuneRailImage(std::string(31, 'A') + "\n", 1, 4).empty());
  // A RAM bootloader, erased flash or a cut header is not a tuning firmware.
  EXPECT_FALSE(shipped::readTuneRailImage(shipped::ramBootloaderImage(1, 4)));
  EXPECT_FALSE(shipped::readTuneRailImage(std::vector<std::uint8_t>(64, 0xFF)));
  EXPECT_FALSE(shipped::readTuneRailImage(std::span(image).first(44)));
  // Families and versions give images of their own (their CRCs differ).
  EXPECT_NE(shipped::tuneRailImage(kIdentity, 1, 4), shipped::tuneRailImage(kIdentity, 1, 5));
  EXPECT_NE(shipped::tuneRailImage(kIdentity, 1, 4), shipped::tuneRailImage(kIdentity, 2, 4));
}

// Every family has both packages in the build folder, decoding with the
// type, family, base address and version the tool looks for.
TEST(ShippedFirmware, BuildLaysOutOnePackageOfEachKindPerFamily) {
  for (const auto& family : ChipFamilies::FAMILIES) {
    struct Want {
      std::string path;
      std::uint8_t type;
      std::uint32_t base;
    } wants[] = {
        {shipped::tuneRailRelativePath(family.name), QRVProgSign::PKQRV_TYPE_TUNE,
         shipped::mainFlashBase(family.value)},
        {shipped::ramBootloaderRelativePath(family.name, 0x01020007),
         QRVProgSign::PKQRV_TYPE_RAMBOOT, shipped::kRamBootloaderBase},
    };
    for (const Want& w : wants) {
      const ReadFileResult file = readRegularFile(w.path, MAX_PACKAGE_FILE_SIZE);
      ASSERT_TRUE(file.ok()) << w.path;
      ExtractRequest plain;
      plain.extract = true;
      const DecodeResult d = QRVProgSign::_decoder(file.data, plain);
      ASSERT_TRUE(d.ok()) << w.path << ": " << d.error_str;
      EXPECT_EQ(d.header.type, w.type) << w.path;
      EXPECT_EQ(d.header.family, family.value) << w.path;
      EXPECT_EQ(d.header.base_addr, w.base) << w.path;
      EXPECT_EQ(d.header.obj, QRVProgSign::PKQRV_OBJ_FORMAT_BIN) << w.path;
      if (w.type == QRVProgSign::PKQRV_TYPE_TUNE) {
        const auto info = shipped::readTuneRailImage(d.header.bin_data);
        ASSERT_TRUE(info) << w.path;
        EXPECT_EQ(info->identity.size(), shipped::kIdentityLength);
        EXPECT_EQ(info->family, family.value);
        EXPECT_EQ(info->version, d.header.version_app);
      }
    }
  }
}

}  // namespace
}  // namespace qrv
