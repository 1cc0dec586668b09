// SIGINT, SIGTERM and SIGHUP in the middle of a run, sent to the real binary
// while it uploads a bundle to the virtual programmer: the run ends in order
// (its private unpack folder, key packages and all, goes) and the process
// still dies by that signal, so a shell sees 130, 143 or 129 as before. Also:
// an ignored hang-up stays ignored, a second signal kills at once, and
// webPort keeps its own meaning of SIGINT.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "StorageTestUtil.h"
#include "link/StopSignal.h"
#include "sim/Protocol.h"
#include "support/ReportText.h"
#include "support/RunBinary.h"
#include "support/WsClient.h"
#include "support/ZipWriter.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::countOf;
using test::SimFixture;
using test::SimFixtureOptions;

constexpr int kWrite = sim::SUBCMD_STOGARE_WRITE_FILE, kEnd = sim::SUBCMD_STOGARE_END_FILE;
// Every data piece of the upload is answered this late, so that the upload
// is still running when the signal comes, and so that the host, waiting for
// a reply, has nothing new to send between the look at the box and the
// signal.
constexpr auto kSlowReply = std::chrono::milliseconds(1000);
// Image bytes: several upload pieces (240 bytes each), so an upload that
// were not stopped would go on well past the signal.
constexpr std::size_t kImageBytes = 1500;
// The run that ignores the signal uploads to the end: two pieces.
constexpr std::size_t kIgnoredImageBytes = 300;
// How long the test waits for the run to reach the upload; a run that never
// gets there fails the test (this bounds the test, it measures nothing).
constexpr auto kReachUploadBound = std::chrono::seconds(20);

std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A box whose data pieces are answered late, a bundle of one key and one
// package for it, and a watched $TMPDIR.
class SignalDuringBundle {
 public:
  SignalDuringBundle() : sim_(options()) {}

  static SimFixtureOptions options() {
    SimFixtureOptions o;
    sim::FaultRule slow;
    slow.kind = sim::FaultKind::Slow;
    slow.sub = kWrite;
    slow.count = -1;
    slow.delay = kSlowReply;
    o.faults.push_back(slow);
    return o;
  }

  // Writes the bundle; false when the fixture could not be set up.
  bool prepare(std::size_t image_bytes = kImageBytes) {
    if (!sim_.ok()) return false;
    fs::create_directories(tmp_);
    const test::StoredKey key = test::sealedKey(sim_, 7);
    const fs::path member = sim_.dir() / "member.pkqrv";
    test::writePackage(member, test::spec(image_bytes, 5, key.key));
    const std::string profile = R"({"keys":[")" + key.text + R"("],"files":["app.pkqrv"]})";
    return test::writeZip(archive_.string(),
                          {{"profile.json", profile, {}}, {"app.pkqrv", fileText(member), {}}});
  }

  std::unique_ptr<test::ChildProcess> start() const {
    test::RunOptions o;
    o.env = {
        {"HOME", sim_.home().string()}, {"QRV_PROG7_UPDATE_CHECK", "0"}, {"TMPDIR", tmp_.string()}};
    return std::make_unique<test::ChildProcess>(
        QRV_PROG7_BIN,
        std::vector<std::string>{"slotStore", archive_.string(), "-d", sim_.device()}, o);
  }

  // Waits until the box has received the first data piece of the upload;
  // the number of data pieces received then (0 when the bound passed).
  std::size_t waitForUpload() {
    const auto until = std::chrono::steady_clock::now() + kReachUploadBound;
    while (std::chrono::steady_clock::now() < until) {
      const std::size_t writes = countOf(sim_.subcommands(), kWrite);
      if (writes > 0) return writes;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }

  bool tmpEmpty() const { return fs::is_empty(tmp_); }
  std::vector<int> subcommands() { return sim_.subcommands(); }
  const SimFixture& sim() const { return sim_; }

 private:
  SimFixture sim_;
  fs::path tmp_ = sim_.dir() / "tmp";
  fs::path archive_ = sim_.dir() / "bundle.zip";
};

TEST(StopSignal, EndsABundleUploadInOrderAndDiesByTheSignal) {
  const struct {
    int sig;
    const char* name;
  } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignalDuringBundle f;
    ASSERT_TRUE(f.prepare()) << f.sim().error();
    const auto child = f.start();
    ASSERT_TRUE(child->started()) << child->startError();
    const std::size_t writes = f.waitForUpload();
    ASSERT_GT(writes, 0u) << "the run never reached the upload";
    ASSERT_FALSE(f.tmpEmpty()) << "the bundle is unpacked while it uploads";
    ASSERT_TRUE(child->signal(c.sig));
    const test::RunResult r = child->finish();

    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.signaled) << "exit code " << r.exitCode << "\n" << r.out << r.err;
    EXPECT_EQ(r.exitCode, 128 + c.sig) << r.out << r.err;
    EXPECT_TRUE(f.tmpEmpty()) << "the unpack folder is left behind";
    // The stop caused the failed request: no error report for it.
    EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
    // The request in flight was the last one: nothing new went out after
    // the signal, and the upload never finished.
    const std::vector<int> subs = f.subcommands();
    EXPECT_LE(countOf(subs, kWrite), writes + 1) << "the upload went on after the signal";
    EXPECT_EQ(countOf(subs, kEnd), 0u);
  }
}

// A run started with SIGHUP ignored (nohup) keeps it ignored.
TEST(StopSignal, AnIgnoredHangupStaysIgnored) {
  SignalDuringBundle f;
  ASSERT_TRUE(f.prepare(kIgnoredImageBytes)) << f.sim().error();
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous), 0);
  auto child = f.start();  // inherits the ignored disposition across exec
  ::sigaction(SIGHUP, &previous, nullptr);
  ASSERT_TRUE(child->started()) << child->startError();
  ASSERT_GT(f.waitForUpload(), 0u) << "the run never reached the upload";
  ASSERT_TRUE(child->signal(SIGHUP));
  const test::RunResult r = child->finish();

  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Successfully loaded the packet")) << r.out;
  EXPECT_EQ(countOf(f.subcommands(), kEnd), 1u);
  EXPECT_TRUE(f.tmpEmpty());
}

// The first signal only records the stop; a second of the same kind, sent
// while the run unwinds, kills at once. In a child process of its own, which
// touches nothing but the handlers.
TEST(StopSignal, TheFirstSignalIsRecordedASecondOneKills) {
  for (int sig : STOP_SIGNALS) {
    SCOPED_TRACE(sig);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const StopSignalHandlers handlers;
      ::raise(sig);
      if (stopSignal() != sig) ::_exit(1);
      ::raise(sig);
      ::_exit(2);  // survived the second signal
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
  }
}

// A TCP port that was free a moment ago.
int freePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// webPort keeps its own meaning of SIGINT (and SIGTERM): the bridge stops,
// the SWD engine is stopped, the run ends with 0. SIGHUP, which it does not
// take, ends the bridge in order too, and then the process by the signal.
TEST(StopSignal, WebPortKeepsItsOwnStopAndEndsOnAHangup) {
  const struct {
    int sig;
    const char* name;
    int code;
    bool signaled;
  } cases[] = {{SIGINT, "SIGINT", 0, false}, {SIGHUP, "SIGHUP", 128 + SIGHUP, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimFixture sim;
    ASSERT_TRUE(sim.ok()) << sim.error();
    const int port = freePort();
    test::RunOptions o;
    o.env = {{"HOME", sim.home().string()}, {"QRV_PROG7_UPDATE_CHECK", "0"}};
    o.timeout = std::chrono::seconds(10);  // a bridge that never stops fails here
    test::ChildProcess child(QRV_PROG7_BIN,
                             {"webPort", "-ip_p", std::to_string(port), "-d", sim.device()}, o);
    ASSERT_TRUE(child.started()) << child.startError();
    std::unique_ptr<test::WsClient> client;
    for (int i = 0; i < 200 && !(client && client->ok()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      client = std::make_unique<test::WsClient>(port);
    }
    ASSERT_TRUE(client && client->ok()) << "the bridge did not come up";
    ASSERT_TRUE(child.signal(c.sig));
    const test::RunResult r = child.finish();

    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.signaled, c.signaled) << r.out << r.err;
    EXPECT_EQ(r.exitCode, c.code) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
    EXPECT_FALSE(client->next().has_value()) << "the connection ends with the bridge";
  }
}

}  // namespace
}  // namespace qrv
