// Naming the process that holds a port: the kernel's lock list, UUCP lock
// files, the command line shown, and a real lock on a pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/PortHolder.h"
#include "link/PortLock.h"

namespace qrv {
namespace {

// Checks how a port's holder is found, first by parsing fixed text and then by taking a real lock.
// This sample has the layout of the kernel's lock list: the pid, then major:minor:inode with the
// device numbers in hex and the inode in decimal. A line with "->" is a process still waiting for
// the lock.
const char* const kLocks =
    "1: FLOCK  ADVISORY  WRITE 13752 00:1a:4 0 EOF\n"
    "1: -> FLOCK  ADVISORY  WRITE 777 00:1a:5 0 EOF\n"
    "2: POSIX  ADVISORY  WRITE 11753 00:1a:6 0 EOF\n"
    "3: FLOCK  ADVISORY  WRITE 99 fe:00:10955203 0 EOF\n"
    "4: OFDLCK ADVISORY  READ  -1 00:1a:7 0 EOF\n"
    "5: FLOCK  ADVISORY  WRITE 4242 00:1a:5 0 EOF\n"
    "garbage line\n";

TEST(PortHolder, FlockHolderFromTheKernelsLockList) {
  struct Case {
    const char* what;
    unsigned maj, min;
    unsigned long ino;
    std::optional<int> pid;
  };
  // Inode 5 appears twice, and the waiter 777 is listed before the holder 4242, so taking the
  // first match would name the wrong process.
  const Case cases[] = {
      {"a held pseudo-terminal", 0, 0x1a, 4, 13752},
      {"the holder, not the waiter", 0, 0x1a, 5, 4242},
      {"a POSIX lock is not the port's lock", 0, 0x1a, 6, std::nullopt},
      {"hex device numbers", 0xfe, 0, 10955203, 99},
      {"no pid for an open-file lock", 0, 0x1a, 7, std::nullopt},
      {"same inode on another device", 0, 0x1b, 4, std::nullopt},
      {"nothing on it", 0, 0x1a, 8, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(flockHolderIn(kLocks, c.maj, c.min, c.ino), c.pid);
  }
}

TEST(PortHolder, UucpLockFileContents) {
  // The binary case is little-endian: D2 04 00 00 is 0x04D2 = 1234. It needs the explicit length
  // 4, or the string would end at the first zero byte. The text "1234" is also four bytes long, so
  // size alone cannot tell the two forms apart.
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"      1234\n", 1234},
      {"1234", 1234},
      {std::string("\xD2\x04\x00\x00", 4), 1234},  // binary, from old systems
      {"", std::nullopt},
      {"        0\n", std::nullopt},
      {"abc\n", std::nullopt},
  };
  for (const auto& [content, pid] : cases) EXPECT_EQ(uucpLockPid(content), pid) << content;
}

TEST(PortHolder, CommandIsTheProgramAndItsFirstArgument) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes that separate the arguments. The "115200" literal stands
  // apart because "\0115200" would be read as the octal escape \011 followed by 5200.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/qrv_prog7\0webPort\0-d\0/dev/ttyACM0\0"s, "qrv_prog7 webPort"},
      {"minicom\0"s, "minicom"},
      {"screen\0/dev/ttyACM0\0"s + "115200\0"s, "screen /dev/ttyACM0"},
      {""s, ""},
  };
  for (const auto& [cmdline, command] : cases) EXPECT_EQ(commandFromCmdline(cmdline), command);
}

TEST(PortHolder, AProcessHoldingTheLockIsNamed) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0) << std::strerror(errno);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string name = ::ptsname(master);
  // The lock goes on this descriptor of the slave side, and the port is then looked up by name
  // alone.
  const int slave = ::open(name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0) << std::strerror(errno);
  EXPECT_FALSE(readPortLockOwner(name).has_value()) << "nobody holds it yet";
  ASSERT_EQ(::flock(slave, LOCK_EX | LOCK_NB), 0);
  const auto holder = readPortLockOwner(name);
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->pid, ::getpid());
  // This matches the name of the test program itself, so renaming that program means changing the
  // text here.
  EXPECT_NE(holder->command.find("unit_link"), std::string::npos) << holder->command;
  ::close(slave);
  ::close(master);
  EXPECT_FALSE(readPortLockOwner(name).has_value()) << "the lock goes with the descriptor";
}

}  // namespace
}  // namespace qrv
