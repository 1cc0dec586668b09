// The debug log: line layout, local time stamps, append mode, UTC file name.

#include "link/DebugLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qrv {
namespace {

namespace fs = std::filesystem;

// A time zone for the duration of a test, so local and UTC time differ.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qrv_dlog_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    dlog::close();
    fs::remove_all(dir_);
  }
  std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::string dir_;
};

TEST_F(DebugLogTest, LineLayoutWithPaddedLevelAndLocalTimeStamp) {
  ScopedTz tz("QRV-05:30");  // UTC+05:30: a UTC stamp would be off by hours
  const std::string path = dir_ + "/log.txt";
  ASSERT_TRUE(dlog::open(path));
  dlog::debug(">>  01 04 00 FB 09 09");
  dlog::info("SerialPort.Read(/dev/x):");
  dlog::warning("!!!CANCODE");
  dlog::error("***Exception Port.Open:gone");
  const std::time_t now = std::time(nullptr);
  dlog::close();

  const auto got = lines(path);
  ASSERT_EQ(got.size(), 4u);
  const std::pair<std::string, std::string> expected[] = {
      {"DEBUG   ", ">>  01 04 00 FB 09 09"},
      {"INFO    ", "SerialPort.Read(/dev/x):"},
      {"WARNING ", "!!!CANCODE"},
      {"ERROR   ", "***Exception Port.Open:gone"},
  };
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i]);
    const std::string& l = got[i];
    // "LEVEL    [YYYY-MM-DD HH:MM:SS,mmm]  message"
    ASSERT_GE(l.size(), 36u);
    EXPECT_EQ(l.substr(0, 8), expected[i].first);
    EXPECT_EQ(l.substr(8, 2), " [");
    EXPECT_EQ(l.substr(33, 3), "]  ");
    EXPECT_EQ(l.substr(36), expected[i].second);
    const std::string stamp = l.substr(10, 23);
    const std::string shape = "dddd-dd-dd dd:dd:dd,ddd";
    for (std::size_t k = 0; k < shape.size(); ++k) {
      if (shape[k] == 'd') {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[k]))) << stamp;
      } else {
        EXPECT_EQ(stamp[k], shape[k]) << stamp;
      }
    }
    std::tm tm{};
    tm.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(stamp.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(stamp.substr(8, 2));
    tm.tm_hour = std::stoi(stamp.substr(11, 2));
    tm.tm_min = std::stoi(stamp.substr(14, 2));
    tm.tm_sec = std::stoi(stamp.substr(17, 2));
    tm.tm_isdst = -1;
    // Read back as local time the stamp is "now"; read as UTC it would be
    // five and a half hours away.
    EXPECT_LT(std::abs(std::difftime(std::mktime(&tm), now)), 3600.0);
  }
}

TEST_F(DebugLogTest, AppendsAndIsSilentUntilOpened) {
  const std::string path = dir_ + "/log.txt";
  dlog::close();
  EXPECT_FALSE(dlog::isOpen());
  dlog::info("before open");  // must go nowhere and must not fail
  ASSERT_TRUE(dlog::open(path));
  dlog::info("first");
  dlog::close();
  ASSERT_TRUE(dlog::open(path));
  dlog::info("second");
  dlog::close();
  dlog::info("after close");
  const auto got = lines(path);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_THAT(got[0], ::testing::EndsWith("]  first"));
  EXPECT_THAT(got[1], ::testing::EndsWith("]  second"));
}

TEST_F(DebugLogTest, OpenFailureLeavesLogClosed) {
  std::ofstream(dir_ + "/plain-file") << "x";
  EXPECT_FALSE(dlog::open(dir_ + "/plain-file/log.txt"));
  EXPECT_FALSE(dlog::isOpen());
}

TEST(DebugLogFileName, UtcDateOfTheMoment) {
  ScopedTz tz("QRV-14");  // local date runs ahead of UTC
  struct Case {
    std::time_t when;
    const char* name;
  };
  const Case cases[] = {
      {0, "/var/x/QRVProg7-1970-01-01.log"},
      {12 * 3600, "/var/x/QRVProg7-1970-01-01.log"},   // local: 1970-01-02 02:00
      {1797247469, "/var/x/QRVProg7-2026-12-14.log"},  // 2026-12-14 11:24:29 UTC
  };
  for (const auto& c : cases) EXPECT_EQ(dlog::fileNameFor("/var/x", c.when), c.name);

  const std::time_t before = std::time(nullptr);
  const std::string today = dlog::fileNameFor("/d");
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(today == dlog::fileNameFor("/d", before) || today == dlog::fileNameFor("/d", after));
}

}  // namespace
}  // namespace qrv

namespace qrv::dlog {
namespace {

// Day files more than the kept number of days old go; everything else stays.
TEST(DebugLogFolder, OldDayFilesAreRemovedOthersStay) {
  char tmpl[] = "/tmp/qrv_logprune_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const std::time_t now = 1797247469;  // 2026-12-14 11:24:29 UTC
  struct Case {
    const char* name;
    bool stays;
  } cases[] = {
      {"QRVProg7-2026-12-14.log", true},                                         // today
      {"QRVProg7-2026-11-30.log", true},                                         // 14 days ago
      {"QRVProg7-2026-11-29.log", false},                                        // 15 days ago
      {"QRVProg7-2025-01-01.log", false},    {"QRVProg7-2026-13-40.log", true},  // no date
      {"QRVProg7-2026-11-29.log.bak", true}, {"other-2026-11-29.log", true},
  };
  for (const auto& c : cases) std::ofstream(dir / c.name) << "x";
  std::filesystem::create_directory(dir / "QRVProg7-2020-01-01.log");  // a folder is no day file
  removeOldDayFiles(dir.string(), now, DEBUG_LOG_KEEP_DAYS);
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), c.stays) << c.name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "QRVProg7-2020-01-01.log"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qrv::dlog
