// One owner per port, and a debug log that is owner-only, bounded and free
// of key bytes.

#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "link/DebugLog.h"
#include "link/Port.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;

// Exercises Port and the debug log against real files and a real pseudo-terminal, reading the
// results back from disk with readAll and count. The log is shared by the whole process, so the
// fixture closes it after each test before deleting the temporary folder that holds the file.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LogDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qrv_loghard_XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable string, and dir may only be
    // taken from it afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    dlog::close();
    fs::remove_all(dir);
  }
  fs::path dir;
};

TEST_F(LogDir, ASecondOpenOfTheSamePortFailsUntilTheFirstCloses) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  const fs::path log = dir / "port.log";
  ASSERT_TRUE(dlog::open(log.string()));
  {
    // Both ports live in this one process, so the refusal has to work between two opens here too,
    // not just between processes. The block destroys them before the pseudo-terminal's own
    // descriptors are closed.
    Port first(name, 115200);
    Port second(name, 115200);
    ASSERT_TRUE(first.Open());
    EXPECT_FALSE(second.Open());
    EXPECT_FALSE(second.isOpened());
    EXPECT_NE(readAll(log).find("in use by another process"), std::string::npos);
    first.Close();
    EXPECT_TRUE(second.Open());
  }
  close(master);
  close(slave);
}

TEST_F(LogDir, TheFileIsOwnerOnlyAndStopsAtItsCapSayingSoOnce) {
  const fs::path log = dir / "capped.log";
  const std::size_t cap = 4096;
  const std::string line(100, 'x');
  for (int run = 0; run < 2; ++run) {  // a second run on the same day's file
    ASSERT_TRUE(dlog::open(log.string(), cap));
    // With its 36-character prefix and newline each line takes 137 bytes, so 100 lines make 13700
    // and the first run already passes the cap. The second run starts on a full file and must not
    // add the limit notice again.
    for (int i = 0; i < 100; ++i) dlog::info(line);
    dlog::close();
  }
  const std::string text = readAll(log);
  EXPECT_LE(text.size(), cap);
  EXPECT_GT(text.size(), cap / 2);
  EXPECT_EQ(count(text, "size limit of 4096 bytes"), 1u);
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LogDir, ALinkAtTheLogNameIsNotFollowed) {
  const fs::path victim = dir / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir / "linked.log");
  EXPECT_FALSE(dlog::open((dir / "linked.log").string()));
  EXPECT_EQ(readAll(victim), "keep");
}

TEST(LogSecrets, BytesShowOnlyLengthAndCheckValueInsideASecretScope) {
  const std::uint8_t key[] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(dlog::bytesText(key), " 12 34 56 78");
  {
    // The scope lasts as long as this named object, so the closing brace brings the plain hex
    // back.
    const dlog::SecretScope secret;
    // CRC-32 of 12 34 56 78.
    EXPECT_EQ(dlog::bytesText(key), " <4 bytes, CRC-32 0x4A090E98>");
  }
  EXPECT_EQ(dlog::bytesText(key), " 12 34 56 78");
}

}  // namespace
}  // namespace qrv
