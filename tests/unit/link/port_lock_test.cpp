// The record beside a port's lock that names the process holding it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "link/Port.h"
#include "link/PortLock.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal whose far side stays open while the test runs.
struct PtyPair {
  PtyPair() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) name = ::ptsname(master);
  }
  ~PtyPair() {
    if (master >= 0) ::close(master);
  }
  int master = -1;
  std::string name;
};

// The records go to a folder of the test's own.
class PortLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qrv_portlock_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old != nullptr) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ASSERT_FALSE(pty_.name.empty());
  }
  void TearDown() override {
    if (saved_)
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::optional<std::string> saved_;
  PtyPair pty_;
};

// An open port records this process and its command; closing removes it.
TEST_F(PortLockTest, OpenPortIsNamedUntilItCloses) {
  EXPECT_EQ(portLockDirectory(), dir_ / "qrv_prog7");
  EXPECT_FALSE(readPortLockOwner(pty_.name).has_value());
  Port port(pty_.name);
  ASSERT_TRUE(port.Open());
  const auto owner = readPortLockOwner(pty_.name);
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->pid, ::getpid());
  EXPECT_NE(owner->command.find("unit_link"), std::string::npos) << owner->command;
  // The record file itself: "<pid>\n<command>\n", named by the device number.
  const auto path = portLockRecordPath(pty_.name);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->parent_path(), dir_ / "qrv_prog7");
  EXPECT_EQ(path->filename().string().rfind("tty-", 0), 0u);
  std::ifstream in(*path);
  std::string pid_line, command_line;
  std::getline(in, pid_line);
  std::getline(in, command_line);
  EXPECT_EQ(pid_line, std::to_string(::getpid()));
  EXPECT_EQ(command_line, owner->command);

  port.Close();
  EXPECT_FALSE(readPortLockOwner(pty_.name).has_value());
  EXPECT_FALSE(fs::exists(*path));
}

// A second open of a held device fails as "in use", naming the holder; a
// record whose process has ended reads as nothing.
TEST_F(PortLockTest, SecondOpenIsInUseAndAStaleRecordIsIgnored) {
  Port first(pty_.name);
  ASSERT_TRUE(first.Open());
  Port second(pty_.name);
  EXPECT_FALSE(second.Open());
  const PortOpenFailure f = second.openFailure();
  EXPECT_EQ(f.kind, PortOpenFailureKind::InUse);
  ASSERT_TRUE(f.owner.has_value());
  EXPECT_EQ(f.owner->pid, ::getpid());
  first.Close();

  // A process that has ended: its pid is free again.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const auto path = portLockRecordPath(pty_.name);
  ASSERT_TRUE(path.has_value());
  fs::create_directories(path->parent_path());
  std::ofstream(*path) << child << "\nqrv_prog7 info -d x\n";
  EXPECT_FALSE(readPortLockOwner(pty_.name).has_value());
}

// Each cause of a failed open is told apart.
TEST_F(PortLockTest, OpenFailureKinds) {
  struct Case {
    std::string name;
    PortOpenFailureKind kind;
  } cases[] = {
      {(dir_ / "missing").string(), PortOpenFailureKind::NotFound},
      {(dir_ / "missing" / "deeper").string(), PortOpenFailureKind::NotFound},
      {"/dev/null", PortOpenFailureKind::NotSerial},
      {"uuid:QRV-NO-SUCH-SERIAL", PortOpenFailureKind::NoMatch},
      {"vidpid:nonsense", PortOpenFailureKind::NoMatch},
  };
  for (const auto& c : cases) {
    Port port(c.name);
    EXPECT_FALSE(port.Open()) << c.name;
    EXPECT_EQ(port.openFailure().kind, c.kind) << c.name;
  }
  Port good(pty_.name);
  ASSERT_TRUE(good.Open());
  EXPECT_EQ(good.openFailure().kind, PortOpenFailureKind::None);
}

}  // namespace
}  // namespace qrv
