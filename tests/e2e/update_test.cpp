// The programmer firmware update: "update" and the silent check in front of
// device commands, run as the real binary against the virtual programmer and
// a local HTTP server that serves a tree made by the publisher's tool
// (qrv_make_update_tree) with a key pair made for the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "packages/QRVProgSign.h"
#include "packages/SafeFile.h"
#include "packages/UpdateProfile.h"
#include "support/LocalHttpServer.h"
#include "support/ReportText.h"
#include "support/SimFixture.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::LocalHttpServer;
using test::RunOptions;
using test::RunResult;
using test::SimFixture;
using Strings = std::vector<std::string>;

constexpr int kSlotOpen = 28, kSlotWrite = 29, kSlotEnd = 30, kToBootloader = 34;
constexpr std::uint8_t kSe = 252, kBoot = 254, kApp = 255;
const std::string kTool = QRV_MAKE_UPDATE_TREE_BIN;

// The download path of the application image published for `version`.
std::string appPath(std::uint32_t version) {
  return "programmer/" + func_argparse_update_version_int_to_str(version) +
         "/EFR32MG24B220F1536IM48/app.pkqrv";
}

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The versions of the box's own firmware (the factory box: family
// EFR32MG24, chip EFR32MG24B220F1536IM48).
struct Versions {
  std::uint32_t se, boot, app;
};

// A package of one of the update types for the box's chip.
void writeUpdatePackage(const fs::path& path, std::uint8_t type, std::uint32_t version,
                        unsigned seed) {
  PackageMetadata md;
  std::mt19937 gen(seed);
  md.image.resize(2000);
  for (auto& b : md.image) b = static_cast<std::uint8_t>(gen());
  md.obj = QRVProgSign::PKQRV_OBJ_FORMAT_BIN;
  md.type = type;
  md.base_addr = 0x08000000;
  md.filename = path.filename().string();
  md.version_app = version;
  md.family = QRVProgSign::FAMILY_EFR32MG24;
  md.chip = 39;
  md.timestamp = 1700000000;
  const BuildResult built = QRVProgSign::_append_header(md);
  ASSERT_TRUE(built.ok()) << built.error_str;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(built.value.data()),
             static_cast<std::streamsize>(built.value.size()));
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    factory_ = sim_.state([](sim::BoxState& s) {
      return Versions{s.version_se, s.version_boot, s.version};
    });
    const RunResult keys = test::runProgram(kTool, {"keygen", (dir() / "keys").string()});
    ASSERT_EQ(keys.exitCode, 0) << keys.err;
  }

  fs::path dir() const { return sim_.dir(); }
  fs::path tree() const { return dir() / "tree"; }
  std::string publicKey() const { return (dir() / "keys" / "update_key.pub.pem").string(); }
  std::string privateKey() const { return (dir() / "keys" / "update_key.pem").string(); }

  // Publishes a tree with these firmware versions and tool version, and
  // starts a server for it.
  void publish(const Versions& v, const std::string& tool_version = "00.00.10.00",
               const Strings& systems = {"Linux", "Windows"}) {
    fs::create_directories(dir() / "in");
    const fs::path se = dir() / "in" / "se_image.pkqrv", boot = dir() / "in" / "boot.pkqrv",
                   app = dir() / "in" / "app.pkqrv", tool = dir() / "in" / "qrv_prog7";
    writeUpdatePackage(se, QRVProgSign::PKQRV_TYPE_SE, v.se, 1);
    writeUpdatePackage(boot, QRVProgSign::PKQRV_TYPE_BOOT_PROGBOARD, v.boot, 2);
    writeUpdatePackage(app, QRVProgSign::PKQRV_TYPE_PROGBOARD, v.app, 3);
    writeText(tool, "the tool itself");
    Strings args = {"build", "-k", privateKey(), "-o", tree().string(), "-v", tool_version};
    for (const std::string& os : systems) args.insert(args.end(), {"-t", os + "=" + tool.string()});
    args.insert(args.end(), {se.string(), boot.string(), app.string()});
    const RunResult r = test::runProgram(kTool, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    server_ = std::make_unique<LocalHttpServer>(tree());
    ASSERT_TRUE(server_->ok()) << server_->error();
  }

  // Edits the published profile and signs it again, as a publisher would.
  void editProfile(const std::string& from, const std::string& to) {
    std::string text = readText(tree() / "profile.json");
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    writeText(tree() / "profile.json", text);
    const RunResult r =
        test::runProgram(kTool, {"sign", "-k", privateKey(), (tree() / "profile.json").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  std::string profileUrl() const { return server_->url("profile.json"); }

  RunOptions env(std::optional<std::string> answer = "YES\n") const {
    RunOptions o;
    o.env = {{"QRV_PROG7_UPDATE_KEY", publicKey()}, {"no_proxy", "*"}};
    o.unsetEnv = {"QRV_PROG7_UPDATE_PROFILE",
                  "http_proxy",
                  "https_proxy",
                  "HTTP_PROXY",
                  "HTTPS_PROXY",
                  "all_proxy",
                  "ALL_PROXY"};
    o.stdinText = std::move(answer);
    o.timeout = std::chrono::seconds(60);
    return o;
  }

  RunResult update(std::optional<std::string> answer = "YES\n") {
    return sim_.runDevice({"update", "-p", profileUrl()}, env(std::move(answer)));
  }

  // A device command with the silent check switched on and the profile
  // location from the environment.
  RunResult withSilentCheck(const Strings& args, const std::string& location) {
    RunOptions o = env(std::nullopt);
    o.unsetEnv.push_back("QRV_PROG7_UPDATE_CHECK");
    o.env.emplace_back("HOME", sim_.home().string());
    o.env.emplace_back("QRV_PROG7_UPDATE_PROFILE", location);
    Strings full = args;
    full.insert(full.end(), {"-d", sim_.device()});
    return test::runProgram(QRV_PROG7_BIN, full, o);
  }

  Versions boxVersions() {
    return sim_.state([](sim::BoxState& s) {
      return Versions{s.version_se, s.version_boot, s.version};
    });
  }

  // The system slots opened for writing, in order.
  std::vector<int> slotsOpened() {
    std::vector<int> slots;
    for (const auto& r : sim_.requests())
      if (r.func == 0xFB && r.data.size() > 1 && r.data[0] == kSlotOpen) slots.push_back(r.data[1]);
    return slots;
  }

  SimFixture sim_;
  Versions factory_{};
  std::unique_ptr<LocalHttpServer> server_;
};

TEST_F(UpdateTest, CurrentFirmwareNeedsNothingAndWritesNothing) {
  publish(factory_);
  const RunResult r = update();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Your software and finware is up to date, no updates required"))
      << r.out;
  EXPECT_TRUE(slotsOpened().empty());
  // Nothing but the profile and its signature was fetched.
  EXPECT_EQ(server_->requests(), (Strings{"profile.json", "profile.json.signature"}));
}

TEST_F(UpdateTest, NewerToolIsAnnouncedAndNothingElseHappens) {
  publish(factory_, "00.00.11.00");
  const RunResult r = update();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Before updating the firmware you need to update the application"));
  EXPECT_TRUE(contains(r.out, server_->url("qrv_prog7/00.00.11.00/qrv_prog7"))) << r.out;
  EXPECT_TRUE(contains(r.out, server_->url("qrv_prog7/changelog.txt"))) << r.out;
  EXPECT_TRUE(contains(r.out, sha256Hex(view(std::string("the tool itself")))));
  EXPECT_TRUE(sim_.requests().empty()) << "the programmer was opened";
}

TEST_F(UpdateTest, WithoutDeviceOnlyTheToolIsChecked) {
  publish(factory_);
  const RunResult r = sim_.run({"update", "-p", profileUrl()}, env());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Your software is up to date, no updates required."));
  EXPECT_TRUE(contains(
      r.out,
      "To check whether the firmware is up to date, specify the programmer port - '--device'."));
  EXPECT_TRUE(sim_.requests().empty());
}

// Only the SE is outdated: the SE, then the application again; never the
// bootloader.
TEST_F(UpdateTest, OutdatedSeIsWrittenThenTheApplicationRestored) {
  publish({factory_.se + 1, factory_.boot, factory_.app});
  const RunResult r = update();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(slotsOpened(), (std::vector<int>{kSe, kApp}));
  EXPECT_TRUE(contains(r.out, "SE successfully updated")) << r.out;
  EXPECT_TRUE(contains(r.out, "PROGBOARD successfully restored")) << r.out;
  EXPECT_TRUE(contains(r.out, "Everything has been successfully updated"));
  EXPECT_TRUE(contains(r.out, "Update of SE started, it might take up to 5.00 seconds."));
  EXPECT_TRUE(contains(r.out, "00.02.04.03 -> 00.02.04.04")) << r.out;
  EXPECT_FALSE(contains(r.out, "BOOT PROG"));
  const Versions now = boxVersions();
  EXPECT_EQ(now.se, factory_.se + 1);
  EXPECT_EQ(now.boot, factory_.boot);
  EXPECT_EQ(now.app, factory_.app);
  // The SE name holds a blank: it travels percent-encoded.
  const Strings got = server_->requests();
  EXPECT_NE(std::find(got.begin(), got.end(), "se/SERIES2 C4/00.02.04.04/se_image.pkqrv"),
            got.end());
}

TEST_F(UpdateTest, AllThreeAreWrittenInOrderAndTheBoxReportsTheNewVersions) {
  const Versions newer{factory_.se + 1, factory_.boot + 1, factory_.app + 1};
  publish(newer);
  const RunResult r = update();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(slotsOpened(), (std::vector<int>{kSe, kBoot, kApp}));
  for (const char* line : {"SE successfully updated", "BOOT PROG successfully updated",
                           "PROGBOARD successfully updated"})
    EXPECT_TRUE(contains(r.out, line)) << line;
  const Versions now = boxVersions();
  EXPECT_EQ(now.se, newer.se);
  EXPECT_EQ(now.boot, newer.boot);
  EXPECT_EQ(now.app, newer.app);
  EXPECT_FALSE(sim_.state([](sim::BoxState& s) { return s.bootloader_mode; }));
}

TEST_F(UpdateTest, AnswerIsAskedUntilYesOrNo) {
  struct Case {
    std::optional<std::string> input;
    bool written;
    std::size_t prompts;
  };
  const std::vector<Case> cases = {
      {"Yes\n", true, 1}, {"y\nnO\n", false, 2}, {std::nullopt, false, 1},  // closed input is NO
  };
  publish({factory_.se, factory_.boot, factory_.app + 1});
  for (const Case& c : cases) {
    sim_.clearRequests();
    sim_.state([&](sim::BoxState& s) { s.version = factory_.app; });
    const RunResult r = update(c.input);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::size_t prompts = 0;
    for (auto at = r.out.find("Do you want to continue [yes/no]? "); at != std::string::npos;
         at = r.out.find("Do you want to continue [yes/no]? ", at + 1))
      ++prompts;
    EXPECT_EQ(prompts, c.prompts) << r.out;
    EXPECT_EQ(!slotsOpened().empty(), c.written) << r.out;
    EXPECT_EQ(contains(r.out, "PROGBOARD successfully updated"), c.written);
  }
}

TEST_F(UpdateTest, YesAnswersTheQuestionWithoutAsking) {
  publish({factory_.se, factory_.boot, factory_.app + 1});
  // Closed input would answer no: --yes answers before it is read.
  const RunResult r = sim_.runDevice({"update", "-p", profileUrl(), "--yes"}, env(std::nullopt));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "Do you want to continue")) << r.out;
  EXPECT_TRUE(contains(r.out, "PROGBOARD successfully updated")) << r.out;
  EXPECT_EQ(boxVersions().app, factory_.app + 1);
}

// A profile whose signature does not hold stops before anything is compared,
// downloaded or opened.
TEST_F(UpdateTest, BadSignatureStopsBeforeAnyDeviceOrDownload) {
  publish({factory_.se + 1, factory_.boot + 1, factory_.app + 1});
  std::string text = readText(tree() / "profile.json");
  text.replace(text.find("\"programmer\""), 12, "\"programmer\" ");
  writeText(tree() / "profile.json", text);
  const RunResult r = update();
  EXPECT_EQ(r.exitCode, 41) << r.out;
  EXPECT_TRUE(contains(r.out, "Signature is not valid for file " + profileUrl())) << r.out;
  EXPECT_TRUE(sim_.requests().empty());
  EXPECT_EQ(server_->requests(), (Strings{"profile.json", "profile.json.signature"}));

  // A signature made with another key is refused the same way.
  const RunResult other = test::runProgram(kTool, {"keygen", (dir() / "other").string()});
  ASSERT_EQ(other.exitCode, 0);
  ASSERT_EQ(test::runProgram(kTool, {"sign", "-k", (dir() / "other" / "update_key.pem").string(),
                                     (tree() / "profile.json").string()})
                .exitCode,
            0);
  EXPECT_EQ(update().exitCode, 41);
  EXPECT_TRUE(slotsOpened().empty());
}

TEST_F(UpdateTest, ChecksumMustMatchExactlyInLowerCase) {
  publish({factory_.se, factory_.boot, factory_.app + 1});
  const std::string right =
      sha256Hex(*readBoundedFile((dir() / "in" / "app.pkqrv").string(), 1 << 20));
  std::string upper = right;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const std::string wrong = sha256Hex(view(std::string("another file")));
  std::string current = right;
  for (const std::string& replacement : {upper, wrong}) {
    editProfile(current, replacement);
    current = replacement;
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, 46) << replacement << r.out;
    EXPECT_TRUE(contains(
        r.out, "Checksum is not valid for file " + server_->url(appPath(factory_.app + 1))))
        << r.out;
    EXPECT_TRUE(slotsOpened().empty());
  }
}

TEST_F(UpdateTest, DownloadFailuresEndWithTheirCodes) {
  publish({factory_.se, factory_.boot, factory_.app + 1});
  // A file the profile names but the server lacks.
  fs::remove(tree() / appPath(factory_.app + 1));
  RunResult r = update();
  EXPECT_EQ(r.exitCode, 38) << r.out;
  EXPECT_TRUE(contains(r.out, "Failed to download the file from the link " +
                                  server_->url(appPath(factory_.app + 1))))
      << r.out;

  // A server that never stops sending is cut off at the bound.
  server_->serveEndless("profile.json");
  r = update();
  EXPECT_EQ(r.exitCode, 38) << r.out;
  EXPECT_TRUE(contains(r.out, "Failed to download the file from the link " + profileUrl()));

  // No server at all.
  server_->stop();
  r = update();
  EXPECT_EQ(r.exitCode, 37) << r.out;
  EXPECT_TRUE(contains(r.out, "There is a problem with the Internet connection"));
  EXPECT_TRUE(slotsOpened().empty());
}

// The check's own messages stay off the console; its failure is one error
// line naming the check, the cause and the way to skip it, with its code.
TEST_F(UpdateTest, SilentCheckFailureEndsTheCommandWithOneLineSayingWhy) {
  publish(factory_);
  const std::string location = profileUrl();
  server_->stop();
  const RunResult r = withSilentCheck({"info"}, location);
  EXPECT_EQ(r.exitCode, 37);
  EXPECT_TRUE(contains(r.out,
                       "The update check before \"info\" failed: There is a problem with the "
                       "Internet connection"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "To run without it, set QRV_PROG7_UPDATE_CHECK=0.")) << r.out;
  const auto box = r.out.find("***ERROR***");
  ASSERT_NE(box, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("***ERROR***", box + 1), std::string::npos) << "one error box\n" << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(sim_.requests().empty()) << "info ran";
}

// The silent check writes due firmware without asking, then the command runs.
TEST_F(UpdateTest, SilentCheckUpdatesTheProgrammerBeforeTheCommand) {
  publish({factory_.se, factory_.boot, factory_.app + 1});
  const RunResult r = withSilentCheck({"info"}, profileUrl());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(boxVersions().app, factory_.app + 1);
  EXPECT_EQ(slotsOpened(), (std::vector<int>{kApp}));
  EXPECT_FALSE(contains(r.out, "successfully updated")) << r.out;
  EXPECT_FALSE(contains(r.out, "Do you want to continue"));
  EXPECT_TRUE(contains(r.out, func_argparse_update_version_int_to_str(factory_.app + 1)))
      << "the info report shows the new version\n"
      << r.out;
}

TEST_F(UpdateTest, LocalProfilePathWorksLikeAUrl) {
  publish({factory_.se, factory_.boot + 1, factory_.app});
  server_->stop();
  const RunResult r = sim_.runDevice({"update", "-p", (tree() / "profile.json").string()}, env());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(slotsOpened(), (std::vector<int>{kBoot, kApp}));
  EXPECT_EQ(boxVersions().boot, factory_.boot + 1);
}

// A default build has no update location and no key: update says so, the
// silent check does nothing.
TEST_F(UpdateTest, WithoutLocationUpdateRefusesAndTheCheckStandsAside) {
  RunOptions o = env();
  o.unsetEnv.push_back("QRV_PROG7_UPDATE_KEY");
  const RunResult r = sim_.runDevice({"update"}, o);
  EXPECT_EQ(r.exitCode, 26) << r.out;
  EXPECT_TRUE(contains(r.out, "No update location is configured")) << r.out;
  EXPECT_TRUE(sim_.requests().empty());

  RunOptions check = env(std::nullopt);
  check.unsetEnv.insert(check.unsetEnv.end(), {"QRV_PROG7_UPDATE_CHECK", "QRV_PROG7_UPDATE_KEY"});
  check.env.emplace_back("HOME", sim_.home().string());
  const RunResult info = test::runProgram(QRV_PROG7_BIN, {"info", "-d", sim_.device()}, check);
  EXPECT_EQ(info.exitCode, 0) << info.out;
  EXPECT_TRUE(slotsOpened().empty());
}

// Without a verification key nothing can be trusted: nothing is fetched.
TEST_F(UpdateTest, WithoutKeyNothingIsDownloaded) {
  publish(factory_);
  RunOptions o = env();
  o.unsetEnv.push_back("QRV_PROG7_UPDATE_KEY");
  o.env = {{"no_proxy", "*"}};
  const RunResult r = sim_.runDevice({"update", "-p", profileUrl()}, o);
  EXPECT_EQ(r.exitCode, 41) << r.out;
  EXPECT_TRUE(server_->requests().empty());

  // A key file that is not a P-521 public key is refused as invalid.
  writeText(dir() / "bad.pem", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  o.env.emplace_back("QRV_PROG7_UPDATE_KEY", (dir() / "bad.pem").string());
  EXPECT_EQ(sim_.runDevice({"update", "-p", profileUrl()}, o).exitCode, 39);
  EXPECT_TRUE(server_->requests().empty());
}

// A signed profile whose file names climb out of its folder is refused.
TEST_F(UpdateTest, FileNamesFromTheProfileStayInItsFolder) {
  publish({factory_.se, factory_.boot, factory_.app + 1});
  editProfile("\"filename\": \"app.pkqrv\"", "\"filename\": \"../../app.pkqrv\"");
  const RunResult r = update();
  EXPECT_EQ(r.exitCode, 39) << r.out;
  EXPECT_TRUE(slotsOpened().empty());
}

// A slot too small for the download fails before anything is written to it.
TEST_F(UpdateTest, SlotSmallerThanTheImageIsRefused) {
  publish({factory_.se, factory_.boot, factory_.app + 1});
  sim_.state([](sim::BoxState& s) { s.slots[kApp].size = 256; });
  const RunResult r = update();
  EXPECT_EQ(r.exitCode, 36) << r.out;
  EXPECT_TRUE(contains(r.out, "Slot size 256 smaller than the required size, update failed"));
  EXPECT_TRUE(slotsOpened().empty());
  EXPECT_EQ(boxVersions().app, factory_.app);
}

// The maintenance commands of developer builds write one local package.
TEST_F(UpdateTest, MaintenanceCommandsWriteOneSlotOfTheirType) {
  sim_.setBinary(QRV_PROG7_DEVELOPER_BIN);
  const fs::path app = dir() / "app.pkqrv", boot = dir() / "boot.pkqrv";
  writeUpdatePackage(app, QRVProgSign::PKQRV_TYPE_PROGBOARD, factory_.app + 2, 5);
  writeUpdatePackage(boot, QRVProgSign::PKQRV_TYPE_BOOT_PROGBOARD, factory_.boot + 2, 6);

  RunResult r = sim_.runDevice({"update_app", app.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Successfully loaded the image to slot 255")) << r.out;
  EXPECT_EQ(boxVersions().app, factory_.app + 2);
  EXPECT_EQ(slotsOpened(), (std::vector<int>{kApp}));

  struct Refusal {
    const char* command;
    fs::path package;
    int code;
    const char* text;
  };
  sim_.state([](sim::BoxState& s) { s.slots[kBoot].size = 256; });
  for (const Refusal& c : {Refusal{"update_se", app, 27, "This type is not suitable for this slot"},
                           Refusal{"update_bootloader", boot, 36,
                                   "There is not enough space to download this firmware"}}) {
    sim_.clearRequests();
    r = sim_.runDevice({c.command, c.package.string()});
    EXPECT_EQ(r.exitCode, c.code) << c.command << r.out;
    EXPECT_TRUE(contains(r.out, c.text)) << r.out;
    EXPECT_TRUE(slotsOpened().empty());
  }
  EXPECT_EQ(boxVersions().boot, factory_.boot);
}

// Certificates are always verified: a server whose certificate nobody
// vouches for gets no further than the handshake.
TEST_F(UpdateTest, SelfSignedServerIsRefusedAtTheHandshake) {
  publish(factory_);
  LocalHttpServer tls(tree(), LocalHttpServer::Transport::SelfSignedTls);
  ASSERT_TRUE(tls.ok()) << tls.error();
  const RunResult r = sim_.runDevice({"update", "-p", tls.url("profile.json")}, env());
  EXPECT_EQ(r.exitCode, 37) << r.out;
  EXPECT_TRUE(contains(r.out, "There is a problem with the Internet connection"));
  EXPECT_TRUE(tls.requests().empty());
  const Strings failures = tls.tlsFailures();
  ASSERT_EQ(failures.size(), 1u);
  // The client hung up on the certificate, not on anything else.
  EXPECT_TRUE(contains(failures[0], "unknown ca") || contains(failures[0], "bad certificate"))
      << failures[0];
  EXPECT_TRUE(sim_.requests().empty());
}

// What the profile does not list for this system or this programmer stops
// the update before anything is downloaded or written.
TEST_F(UpdateTest, UnlistedSystemOrProgrammerIsRefused) {
  publish({factory_.se + 1, factory_.boot + 1, factory_.app + 1}, "00.00.10.00", {"Windows"});
  RunResult r = update();
  EXPECT_EQ(r.exitCode, 42) << r.out;
  EXPECT_TRUE(contains(r.out,
                       "\"Linux\" is not included in the list of supported operating "
                       "systems in this \"" +
                           profileUrl() + "\" update profile"))
      << r.out;

  publish({factory_.se + 1, factory_.boot + 1, factory_.app + 1});
  struct Case {
    std::function<void(sim::BoxState&)> box;
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[](sim::BoxState& s) { s.board_info_length = 53; }, 43,
       "The current firmware is not supported by this software version"},
      {[](sim::BoxState& s) { s.family = QRVProgSign::FAMILY_EFR32MG21; }, 44,
       "\"SERIES2 C1\" is not included in the list of supported chips"},
  };
  for (const Case& c : cases) {
    const sim::BoxState saved = sim_.state([](sim::BoxState& s) { return s; });
    sim_.state(c.box);
    r = update();
    EXPECT_EQ(r.exitCode, c.code) << r.out;
    EXPECT_TRUE(contains(r.out, c.text)) << r.out;
    sim_.state([&](sim::BoxState& s) { s = saved; });
  }
  EXPECT_TRUE(slotsOpened().empty());
  for (const std::string& got : server_->requests())
    EXPECT_EQ(got.rfind("profile.json", 0), 0u) << got;
}

// A programmer that takes long to come back after a restart (a slow start, a
// host too busy to ask in time) is asked again until it answers: after the
// reboot that opens the check, and after the switch to its bootloader.
TEST_F(UpdateTest, ProgrammerSlowToComeBackIsWaitedFor) {
  publish({factory_.se, factory_.boot, factory_.app + 1});
  const sim::BoxState fresh = sim_.state([](sim::BoxState& s) { return s; });
  // Longer than the link's retries of one request after the fixed pause.
  constexpr std::chrono::milliseconds kSlow{2500};
  struct Case {
    const char* what;
    std::chrono::milliseconds restart, bootloader_start;
  };
  const Case cases[] = {
      {"every restart", kSlow, kSlow},
      {"the bootloader's start", std::chrono::milliseconds{50}, kSlow},
  };
  for (const Case& c : cases) {
    sim_.state([&](sim::BoxState& s) { s = fresh; });
    sim_.box().withEngine([&](sim::Engine& e) {
      e.options().restart_time = c.restart;
      e.options().bootloader_restart_time = c.bootloader_start;
    });
    sim_.clearRequests();
    const RunResult r = update();
    EXPECT_EQ(r.exitCode, 0) << c.what << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Everything has been successfully updated")) << c.what;
    EXPECT_EQ(boxVersions().app, factory_.app + 1) << c.what;
    EXPECT_EQ(slotsOpened(), (std::vector<int>{kApp})) << c.what;
    // The new application's start ends the run: let it pass before the next.
    std::this_thread::sleep_for(c.restart);
  }
}

// A box left in its bootloader without an application (firmware that erases
// it before writing the new one, cut off half-way) gets the application
// written and started.
TEST_F(UpdateTest, BootloaderWithoutApplicationGetsOne) {
  publish({factory_.se, factory_.boot, factory_.app + 1});
  sim_.state([](sim::BoxState& s) {
    s.version = 0;
    s.bootloader_mode = true;
  });
  const RunResult r = update();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(
      r.out, "00.00.00.00 -> " + func_argparse_update_version_int_to_str(factory_.app + 1)))
      << r.out;
  EXPECT_EQ(slotsOpened(), (std::vector<int>{kApp}));
  EXPECT_EQ(boxVersions().app, factory_.app + 1);
  EXPECT_FALSE(sim_.state([](sim::BoxState& s) { return s.bootloader_mode; }));
}

// Where an update is cut off (the box unplugged: its port vanishes at one
// request of a slot write), the next "update" on the same box completes.
struct UpdateCut {
  const char* name;
  std::uint8_t slot;  // the slot being written: the first one the update writes
  int sub;            // the request the cut falls on
  int skip;           // such requests let through first
};

class UpdateCutTest : public UpdateTest, public ::testing::WithParamInterface<UpdateCut> {};

TEST_P(UpdateCutTest, NextUpdateCompletesTheCutOne) {
  const UpdateCut& cut = GetParam();
  // The cut slot is the first one written: it and the slots written after it
  // are published newer.
  Versions newer = factory_;
  if (cut.slot == kSe) ++newer.se;
  if (cut.slot != kApp) ++newer.boot;
  ++newer.app;
  publish(newer);
  std::vector<int> written = {kApp};
  if (cut.slot != kApp) written.insert(written.begin(), kBoot);
  if (cut.slot == kSe) written.insert(written.begin(), kSe);

  sim::FaultRule vanish;
  vanish.kind = sim::FaultKind::Vanish;
  vanish.sub = cut.sub;
  vanish.skip = cut.skip;
  sim_.box().addFault(vanish);
  const RunResult cut_run = update();
  EXPECT_NE(cut_run.exitCode, 0) << cut_run.out;
  ASSERT_FALSE(sim_.box().serving()) << "no cut";
  // The cut fell on the planned request, the last one the box received.
  const std::vector<sim::RequestRecord> received_requests = sim_.requests();
  ASSERT_FALSE(received_requests.empty());
  EXPECT_EQ(received_requests.back().sub(), cut.sub);
  EXPECT_FALSE(received_requests.back().answered);
  const auto [in_bootloader, received, expected] = sim_.state([](sim::BoxState& s) {
    return std::tuple{s.bootloader_mode, s.open_slot ? s.open_slot->payload.size() : 0u,
                      s.open_slot ? std::size_t{s.open_slot->expected} : 0u};
  });
  // Cut after the switch: the box is left in its bootloader, the slot part
  // written (all of it when the cut falls on the finishing request).
  EXPECT_EQ(in_bootloader, cut.sub != kToBootloader);
  if (cut.sub == kSlotWrite) {
    EXPECT_EQ(received > 0, cut.skip > 0);
    EXPECT_LT(received, expected);
  }
  if (cut.sub == kSlotEnd) {
    EXPECT_EQ(received, expected);
  }

  std::string error;
  ASSERT_TRUE(sim_.box().replug(&error)) << error;
  sim_.clearRequests();
  const RunResult again = update();
  ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_TRUE(contains(again.out, "Everything has been successfully updated")) << again.out;
  EXPECT_EQ(slotsOpened(), written);
  const Versions now = boxVersions();
  EXPECT_EQ(now.se, newer.se);
  EXPECT_EQ(now.boot, newer.boot);
  EXPECT_EQ(now.app, newer.app);
  EXPECT_FALSE(sim_.state([](sim::BoxState& s) { return s.bootloader_mode; }));
}

INSTANTIATE_TEST_SUITE_P(EachSlot, UpdateCutTest,
                         ::testing::Values(UpdateCut{"SeSwitch", kSe, kToBootloader, 0},
                                           UpdateCut{"SeOpen", kSe, kSlotOpen, 0},
                                           UpdateCut{"SeFirstChunk", kSe, kSlotWrite, 0},
                                           UpdateCut{"SeMiddleChunk", kSe, kSlotWrite, 4},
                                           UpdateCut{"SeFinish", kSe, kSlotEnd, 0},
                                           UpdateCut{"BootSwitch", kBoot, kToBootloader, 0},
                                           UpdateCut{"BootOpen", kBoot, kSlotOpen, 0},
                                           UpdateCut{"BootFirstChunk", kBoot, kSlotWrite, 0},
                                           UpdateCut{"BootMiddleChunk", kBoot, kSlotWrite, 4},
                                           UpdateCut{"BootFinish", kBoot, kSlotEnd, 0},
                                           UpdateCut{"AppSwitch", kApp, kToBootloader, 0},
                                           UpdateCut{"AppOpen", kApp, kSlotOpen, 0},
                                           UpdateCut{"AppFirstChunk", kApp, kSlotWrite, 0},
                                           UpdateCut{"AppMiddleChunk", kApp, kSlotWrite, 4},
                                           UpdateCut{"AppFinish", kApp, kSlotEnd, 0}),
                         [](const ::testing::TestParamInfo<UpdateCut>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qrv
