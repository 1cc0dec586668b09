// The update's decisions on a signed profile and the programmer's board
// information, without a download or a programmer: what each profile and box
// lead to, in which order the slots are written, each refusal with its text
// and exit code (and the downloads planned before it), and where every file
// is fetched from.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/procedures/UpdatePlan.h"
#include "packages/ChipFamilies.h"
#include "packages/QRVProgSign.h"
#include "packages/UpdateProfile.h"

namespace qrv::cli {
namespace {

using S = QRVProgSign;

const std::string kLocation = "https://updates.example/programmer-tool/files/profile.json";
// The location without its last name. Expected download places are built on it.
const std::string kFolder = "https://updates.example/programmer-tool/files/";
// Each dotted pair is a decimal number stored in one byte, so the 10 becomes 0x0A.
constexpr std::uint32_t kTool = 0x00000A00;          // 00.00.10.00
const std::string kChip = "EFR32MG24B220F1536IM48";  // family EFR32MG24, SE "SERIES2 C4"

// For well-formed versions only: the parse result is read without a check.
std::uint32_t number(const std::string& version) {
  return *func_argparse_update_version_str_to_int(version);
}

// Sets the text and the number together, so that a test cannot leave a component whose number says
// one version and whose text another.
template <class Component>
void setVersion(Component& c, const std::string& version) {
  c.version = version;
  c.number = number(version);
}

// What the box below already runs: nothing is due.
UpdateProfile currentProfile() {
  // The baseline that each case edits. Its versions equal those of the box and of kTool, so
  // whatever a plan does follows from the case's edit. Each checksum and changelog name is
  // different, so a mix-up between components shows.
  UpdateProfile p;
  setVersion(p.tool, "00.00.10.00");
  p.tool.changelog = "tool.txt";
  p.tool.files[UPDATE_OS_NAME] = {"qrv_prog7.tar.gz", "7001"};
  UpdateSeComponent& se = p.se["SERIES2 C4"];
  setVersion(se, "01.00.00.00");
  se.changelog = "se.txt";
  se.file = UpdateFile{"se.pkqrv", "5e01"};
  setVersion(p.bootloader, "02.00.00.00");
  p.bootloader.changelog = "boot.txt";
  p.bootloader.files["EFR32MG24"] = {"boot.pkqrv", "b001"};
  setVersion(p.programmer, "03.00.00.00");
  p.programmer.changelog = "app.txt";
  p.programmer.files[kChip] = {"app.pkqrv", "a001"};
  return p;
}

// The board information that matches the baseline profile. Family and chip numbers come from
// looking up kChip, so the plan has to translate them back to the names the profile is keyed by.
BoardInfo box() {
  BoardInfo b;
  const ChipFamily cf = *ChipFamilies::_get_chip_family_str_to_int(kChip);
  b.family = cf.family;
  b.chip = cf.chip;
  b.version_se = number("01.00.00.00");
  b.version_boot = number("02.00.00.00");
  b.version = number("03.00.00.00");
  return b;
}

// The refusal text shared by the SE, family and chip lookups. Only the quoted name tells which of
// them failed.
std::string notListed(const std::string& name) {
  return "\"" + name + "\" is not included in the list of supported chips in this \"" + kLocation +
         "\" update profile";
}
const std::string kInvalid = "The file is not valid " + kLocation;

// "slot name old -> new", "restored" when the image is not newer.
std::vector<std::string> summary(const std::vector<PlannedImage>& images) {
  std::vector<std::string> out;
  for (const PlannedImage& i : images)
    out.push_back(std::to_string(i.slot) + " " + i.name + (i.newer ? " " : " restored ") +
                  i.versions);
  return out;
}

// The lines expected from summary when the profile is one step ahead of the box. The last one is
// for an application that is written again at its present version.
const std::string kSeDue = "252 SE 01.00.00.00 -> 01.00.00.01";
const std::string kBootDue = "254 BOOT PROG 02.00.00.00 -> 02.00.00.01";
const std::string kAppDue = "255 PROGBOARD 03.00.00.00 -> 03.00.00.01";
const std::string kAppRestored = "255 PROGBOARD restored 03.00.00.00 -> 03.00.00.00";

// This edit and the two below raise one component each to one step above the box, and can be
// combined.
void seDue(UpdateProfile& p) {
  setVersion(p.se["SERIES2 C4"], "01.00.00.01");
}
void bootDue(UpdateProfile& p) {
  setVersion(p.bootloader, "02.00.00.01");
}
void appDue(UpdateProfile& p) {
  setVersion(p.programmer, "03.00.00.01");
}

// Each case edits a fresh baseline profile and box and names the full result: outcome, planned
// images, and for a refusal its text and code. Fields left out default to no images, no text and
// code 0.
TEST(UpdatePlan, EachProfileAndBoxLeadToTheirOutcome) {
  using O = UpdateOutcome;
  using Edit = std::function<void(UpdateProfile&)>;
  using BoardEdit = std::function<void(BoardInfo&)>;
  // Leaves the box as it is. This differs from nullptr in the same column, which means that there
  // is no box at all.
  const BoardEdit asBuilt = [](BoardInfo&) {};
  const Edit unchanged = [](UpdateProfile&) {};
  struct Case {
    const char* name;
    Edit profile;
    BoardEdit board;  // empty: no board information (no device given)
    O outcome;
    std::vector<std::string> images = {};
    std::string text = {};  // of the refusal
    int code = 0;
  };
  const std::vector<Case> cases = {
      {"all current", unchanged, asBuilt, O::UpToDate},
      {"tool current, no device", unchanged, nullptr, O::BoardNeeded},
      {"tool older, no device", [](UpdateProfile& p) { setVersion(p.tool, "00.00.09.99"); },
       nullptr, O::BoardNeeded},
      // A newer tool ends the plan before the programmer is looked at.
      {"tool newer, no device", [](UpdateProfile& p) { setVersion(p.tool, "00.00.10.01"); },
       nullptr, O::NewerTool},
      {"tool newer, firmware due too",
       [](UpdateProfile& p) {
         // The application is due as well, yet no image is expected: a newer tool ends the plan
         // before any firmware is planned.
         setVersion(p.tool, "00.00.11.00");
         appDue(p);
       },
       asBuilt, O::NewerTool},
      // The system is looked up before the versions.
      {"system not listed, tool newer",
       [](UpdateProfile& p) {
         setVersion(p.tool, "00.00.11.00");
         // The list keeps an entry for another system, so the lookup fails on the name and not on
         // an empty list.
         p.tool.files = {{"Plan9", {"x", "y"}}};
       },
       nullptr,
       O::Refused,
       {},
       std::string("\"") + UPDATE_OS_NAME +
           "\" is not included in the list of supported operating systems in this \"" + kLocation +
           "\" update profile",
       42},
      {"box without chip",
       unchanged,
       [](BoardInfo& b) { b.chip.reset(); },
       O::Refused,
       {},
       "The current firmware is not supported by this software version",
       43},
      {"box without family",
       unchanged,
       [](BoardInfo& b) { b.family.reset(); },
       O::Refused,
       {},
       "The current firmware is not supported by this software version",
       43},
      {"SE only: the application is written again",
       seDue,
       asBuilt,
       O::Write,
       {kSeDue, kAppRestored}},
      {"bootloader only: the application is written again",
       bootDue,
       asBuilt,
       O::Write,
       {kBootDue, kAppRestored}},
      {"application only", appDue, asBuilt, O::Write, {kAppDue}},
      {"all three, in slot order",
       [](UpdateProfile& p) {
         // The edits run in the reverse of slot order. The plan must still give 252, 254, 255.
         appDue(p);
         bootDue(p);
         seDue(p);
       },
       asBuilt,
       O::Write,
       {kSeDue, kBootDue, kAppDue}},
      // Only a newer profile counts: a box ahead of it is left alone.
      {"box newer than the profile", unchanged,
       [](BoardInfo& b) {
         // All three versions move ahead of the profile, so a mere test for inequality would
         // wrongly plan a downgrade.
         b.version_se += 1;
         b.version_boot = *b.version_boot + 1;
         b.version += 1;
       },
       O::UpToDate},
      {"box without bootloader version",
       unchanged,
       [](BoardInfo& b) { b.version_boot.reset(); },
       O::Write,
       {"254 BOOT PROG 00.00.00.00 -> 02.00.00.00", kAppRestored}},
      {"box without application",
       unchanged,
       [](BoardInfo& b) { b.version = 0; },
       O::Write,
       {"255 PROGBOARD 00.00.00.00 -> 03.00.00.00"}},
      {"SE not listed",
       [](UpdateProfile& p) {
         // The component is kept under another SE name, so that only the lookup by name can fail.
         p.se["SERIES2 C3"] = p.se["SERIES2 C4"];
         p.se.erase("SERIES2 C4");
       },
       asBuilt,
       O::Refused,
       {},
       notListed("SERIES2 C4"),
       44},
      {"SE due without a file",
       [](UpdateProfile& p) {
         // The version has to be raised too, since a current SE is never asked for its file.
         seDue(p);
         p.se["SERIES2 C4"].file.reset();
       },
       asBuilt,
       O::Refused,
       {},
       notListed("SERIES2 C4"),
       44},
      // The file is needed only when the SE is due.
      {"SE current without a file", [](UpdateProfile& p) { p.se["SERIES2 C4"].file.reset(); },
       asBuilt, O::UpToDate},
      // A refusal found after an image was planned keeps that image: its
      // download comes first.
      {"family not listed, SE due",
       [](UpdateProfile& p) {
         // With the SE due, its image is already planned when the family lookup fails, so the
         // refusal carries one image.
         seDue(p);
         p.bootloader.files = {{"EFR32ZG23", {"boot.pkqrv", "b001"}}};
       },
       asBuilt,
       O::Refused,
       {kSeDue},
       notListed("EFR32MG24"),
       44},
      {"chip not listed, SE and bootloader due",
       [](UpdateProfile& p) {
         // The chip is looked up last, after both other images are planned. The listed chip
         // differs from the box's in a single digit: B210 in place of B220.
         seDue(p);
         bootDue(p);
         p.programmer.files = {{"EFR32MG24B210F1536IM48", {"app.pkqrv", "a001"}}};
       },
       asBuilt,
       O::Refused,
       {kSeDue, kBootDue},
       notListed(kChip),
       44},
      {"unknown family",
       unchanged,
       [](BoardInfo& b) { b.family = 200; },
       O::Refused,
       {},
       notListed("UNKNOWN"),
       44},
      {"family without SE",
       unchanged,
       [](BoardInfo& b) {
         // This family has no SE name to look up, so the refusal quotes UNKNOWN, as it does for a
         // family number that is not known.
         b.family = ChipFamilies::FAMILY_ZGM13;
         b.chip = 1;
       },
       O::Refused,
       {},
       notListed("UNKNOWN"),
       44},
      {"unknown chip of the family",
       unchanged,
       [](BoardInfo& b) { b.chip = 200; },
       O::Refused,
       {},
       notListed("UNKNOWN"),
       44},
      // Download paths that would leave the profile's folder.
      {"tool file name leaving the folder",
       [](UpdateProfile& p) {
         // The version is raised so that the plan gets as far as building the tool's download
         // location.
         setVersion(p.tool, "00.00.11.00");
         p.tool.files[UPDATE_OS_NAME].filename = "..";
       },
       nullptr,
       O::Refused,
       {},
       kInvalid,
       39},
      {"tool changelog leaving the folder",
       [](UpdateProfile& p) {
         setVersion(p.tool, "00.00.11.00");
         p.tool.changelog = "../log";
       },
       nullptr,
       O::Refused,
       {},
       kInvalid,
       39},
      {"SE changelog leaving the folder",
       [](UpdateProfile& p) {
         // The SE's own image is not in the expected list: its changelog location is refused
         // before the image is added.
         seDue(p);
         p.se["SERIES2 C4"].changelog = "..";
       },
       asBuilt,
       O::Refused,
       {},
       kInvalid,
       39},
      {"application file leaving the folder, bootloader due",
       [](UpdateProfile& p) {
         // The application's version is current, but a due bootloader makes it due for rewriting,
         // and so its file name is used. The bootloader image was planned earlier and stays.
         bootDue(p);
         p.programmer.files[kChip].filename = "../app.pkqrv";
       },
       asBuilt,
       O::Refused,
       {kBootDue},
       kInvalid,
       39},
  };
  for (const Case& c : cases) {
    UpdateProfile profile = currentProfile();
    c.profile(profile);
    std::optional<BoardInfo> board;
    // An empty function leaves the board unset, which is how the plan learns that no device was
    // given.
    if (c.board) {
      board = box();
      c.board(*board);
    }
    const UpdatePlan plan = planUpdate(profile, board, kTool, kLocation);
    EXPECT_EQ(plan.outcome, c.outcome) << c.name;
    // Compared for refusals too, because images planned before a refusal are part of the result.
    EXPECT_EQ(summary(plan.images), c.images) << c.name;
    // A refusal must be present exactly when the outcome is Refused, so that neither can appear
    // without the other.
    ASSERT_EQ(plan.refusal.has_value(), c.outcome == O::Refused) << c.name;
    if (plan.refusal) {
      EXPECT_EQ(plan.refusal->text, c.text) << c.name;
      EXPECT_EQ(plan.refusal->code, c.code) << c.name;
    }
  }
}

// Each image is fetched from its own place below the profile's folder (the
// SE name's blank percent-encoded), checked against its own checksum and
// decoded as the type of its slot.
TEST(UpdatePlan, ImagesComeFromTheirPlacesInTheProfileFolder) {
  UpdateProfile profile = currentProfile();
  seDue(profile);
  bootDue(profile);
  appDue(profile);
  const UpdatePlan plan = planUpdate(profile, box(), kTool, kLocation);
  ASSERT_EQ(plan.outcome, UpdateOutcome::Write);
  // The loop below indexes the images by position, so their number has to be right first.
  ASSERT_EQ(plan.images.size(), 3u);
  struct Expected {
    // Changelogs lie directly in the component's folder, while images lie one level deeper, below
    // the new version. The bootloader's path then adds the family and the application's the full
    // chip name.
    std::uint8_t slot, type;
    std::string location, checksum, changelog;
  };
  const std::vector<Expected> expected = {
      {252, S::PKQRV_TYPE_SE, kFolder + "se/SERIES2%20C4/01.00.00.01/se.pkqrv", "5e01",
       kFolder + "se/SERIES2%20C4/se.txt"},
      {254, S::PKQRV_TYPE_BOOT_PROGBOARD, kFolder + "bootloader/02.00.00.01/EFR32MG24/boot.pkqrv",
       "b001", kFolder + "bootloader/boot.txt"},
      {255, S::PKQRV_TYPE_PROGBOARD, kFolder + "programmer/03.00.00.01/" + kChip + "/app.pkqrv",
       "a001", kFolder + "programmer/app.txt"},
  };
  // Position matters here: the expected entries are in slot order, as the plan must be.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const PlannedImage& got = plan.images[i];
    EXPECT_EQ(got.slot, expected[i].slot) << i;
    EXPECT_EQ(got.type, expected[i].type) << i;
    EXPECT_EQ(got.location, expected[i].location) << i;
    EXPECT_EQ(got.checksum, expected[i].checksum) << i;
    EXPECT_EQ(got.changelog, expected[i].changelog) << i;
  }
}

TEST(UpdatePlan, NewerToolIsAnnouncedWithItsDownloadForThisSystem) {
  UpdateProfile profile = currentProfile();
  setVersion(profile.tool, "00.00.11.00");
  // No board is needed, since a newer tool is found before the board is looked at. The package
  // lies below its version, the changelog beside the version folders.
  const UpdatePlan plan = planUpdate(profile, std::nullopt, kTool, kLocation);
  ASSERT_EQ(plan.outcome, UpdateOutcome::NewerTool);
  EXPECT_EQ(plan.tool.software, kFolder + "qrv_prog7/00.00.11.00/qrv_prog7.tar.gz");
  EXPECT_EQ(plan.tool.checksum, "7001");
  EXPECT_EQ(plan.tool.changelog, kFolder + "qrv_prog7/tool.txt");
}

}  // namespace
}  // namespace qrv::cli
