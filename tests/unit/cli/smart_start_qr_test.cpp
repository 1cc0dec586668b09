// The SmartStart QR text: its checksum against an independent SHA-1, and the
// digit fields of a known device profile.

#include <gtest/gtest.h>

#include <string>

#include "cli/procedures/SmartStartQr.h"
#include "console/Format.h"
#include "packages/PackageBytes.h"
#include "support/RunBinary.h"

namespace qrv {
namespace {

using test::runText;

TEST(SmartStartQr, ChecksumAndTextFollowTheFormat) {
  // The digits of the public example of the QR format.
  const std::string digits =
      "0035152535455414243444531323334352122232425001004353015370220655200010000000300578";
  // SHA-1 computed by another implementation: the first four hex digits.
  const std::string sha = runText("printf %s " + digits + " | sha1sum");
  ASSERT_GE(sha.size(), 4u);
  EXPECT_EQ(cli::qrChecksum(digits), std::stoul(sha.substr(0, 4), nullptr, 16));

  cli::DeviceProfile p;
  p.s2_keys = 3;
  p.device_type = 0x11;
  p.device_icon = 0x0700;
  p.vendor = 0;
  p.product_type = 4;
  p.product_id = 1;
  const Bytes dsk = {0x00, 0x01, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
  const std::string body = "003" + ("0000165535" + std::string(25, '0') + "04660") +
                           "0010"
                           "00017"
                           "01792"
                           "0220"
                           "00000"
                           "00004"
                           "00001"
                           "00258"
                           "0803"
                           "001"
                           "0403005";
  EXPECT_EQ(cli::compile_zwave_qrcode(p, dsk, 258),
            "9001" + strprintf("%05u", cli::qrChecksum(body)) + body);
  p.LR = true;
  EXPECT_NE(cli::compile_zwave_qrcode(p, dsk, 258).find("0803003"), std::string::npos);
}

}  // namespace
}  // namespace qrv
