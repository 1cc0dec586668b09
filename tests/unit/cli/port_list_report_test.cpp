// The ports table: one row per port with the probe's findings in words, and
// under it the fix for each port this user may not open.

#include <gtest/gtest.h>

#include <regex>

#include "cli/reports/PortListReport.h"
#include "support/ReportText.h"

namespace qrv::cli {
namespace {

using test::contains;
using test::lines;
using test::trim;
using Cells = std::vector<std::string>;

// The cells of the table line that starts with the port's name: the columns
// stand apart by two blanks or more.
Cells rowOf(const std::string& text, const std::string& port) {
  for (const auto& line : lines(text)) {
    const std::string t = trim(line);
    if (t.rfind(port + "  ", 0) != 0) continue;
    Cells cells;
    const std::regex gap(" {2,}");
    for (std::sregex_token_iterator it(t.begin(), t.end(), gap, -1), end; it != end; ++it)
      cells.push_back(*it);
    return cells;
  }
  return {};
}

TEST(PortListReport, EachStateInWordsAndTheFixForAPermission) {
  BoardInfo info;
  info.uuid = 0x51C0FFEE00012345ull;
  info.version = 0x00000A0B;
  const std::vector<ProbeResult> results = {
      {{"/dev/ttyACM0", "0001", "QRV Prog7"}, ProbeState::Ready, info, {}, {}},
      {{"/dev/ttyACM1", "0002", "QRV Prog7"},
       ProbeState::InUse,
       {},
       PortLockOwner{4242, "/usr/bin/qrv_prog7 webPort -ip_p 0 -d /dev/ttyACM1"},
       {}},
      {{"/dev/ttyACM2", "-", ""}, ProbeState::InUse, {}, {}, {}},
      {{"/dev/ttyACM3", "-", ""}, ProbeState::NoPermission, {}, {}, "dialout"},
      {{"/tmp/sim", "-", ""}, ProbeState::NoAnswer, {}, {}, {}},
  };
  const std::string text = portListText(results, true);
  const Cells rows[] = {
      {"/dev/ttyACM0", "0001", "QRV Prog7", "51c0ffee00012345", versionText(0x0A0B), "ready"},
      {"/dev/ttyACM1", "0002", "QRV Prog7", "-", "-", "in use by qrv_prog7 webPort (pid 4242)"},
      {"/dev/ttyACM2", "-", "-", "-", "-", "in use"},
      {"/dev/ttyACM3", "-", "-", "-", "-", "no permission"},
      {"/tmp/sim", "-", "-", "-", "-", "no answer"},
  };
  for (const auto& row : rows) EXPECT_EQ(rowOf(text, row[0]), row) << text;
  EXPECT_TRUE(contains(text,
                       "/dev/ttyACM3: no permission. Add your user to the group \"dialout\" "
                       "(sudo usermod -aG dialout \"$USER\", then log in again)"))
      << text;
  EXPECT_FALSE(contains(text, "/dev/ttyACM2: no permission")) << "only for the port concerned";

  const std::string bare = portListText(results, false);
  EXPECT_EQ(rowOf(bare, "/dev/ttyACM0"), (Cells{"/dev/ttyACM0", "0001", "QRV Prog7"})) << bare;
  EXPECT_FALSE(contains(bare, "no permission")) << "no probe, no findings";
}

}  // namespace
}  // namespace qrv::cli
