// keyInfo, keyStore, keyReset and storageInfo run as the real binary against
// the virtual programmer: what the box holds afterwards, what it received,
// messages and exit codes, and refusals that come before the port is opened.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "console/Format.h"
#include "link/DebugLog.h"
#include "sim/Protocol.h"
#include "support/ReportText.h"

namespace qrv {
namespace {

using test::contains;
using test::countOf;
using test::SimFixture;
using test::SimFixtureOptions;
using Strings = std::vector<std::string>;

// Drives the key and storage commands through runDevice and compares three views of each outcome:
// the printed text and exit code, the simulated box's own state, and the requests it received.
// Every test builds its own SimFixture, so keys do not carry over between tests, but runs inside
// one test build on each other and their order matters. Recorded requests pile up across runs,
// which is why some tests call clearRequests before counting a subcommand. Users name slots from
// 0, while the box state files keys under absolute indexes starting at key_min.
constexpr int kKeySet = sim::SUBCMD_KEY_INDEX_SET, kKeyClear = sim::SUBCMD_KEY_INDEX_CLEAR;

// Subtracting key_min gives the numbers a user would type: with key_min 16, a key filed under 31
// comes back as 15. The result follows the iteration order of s.keys, and comparisons such as {1,
// 9} need that to be ascending.
std::vector<std::uint32_t> keySlots(SimFixture& sim) {
  return sim.state([](sim::BoxState& s) {
    std::vector<std::uint32_t> v;
    for (const auto& [index, k] : s.keys) v.push_back(index - s.key_min);
    return v;
  });
}

TEST(KeyStore, TheTextIsCheckedBeforeThePortIsOpened) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string good = test::sealedKey(sim, 1).text;
  const struct {
    std::string text;
    int code;
    std::string message;
  } cases[] = {
      {good.substr(0, 151), 6, "has a wrong length"},
      {good + "A", 6, "has a wrong length"},
      {"g" + good.substr(1), 5, "contains unsupported characters"},
  };
  // The last case swaps one character and keeps the length, so only the character test can refuse
  // it, with code 5 instead of 6.
  for (const auto& c : cases) {
    const auto r = sim.runDevice({"keyStore", c.text});
    EXPECT_EQ(r.exitCode, c.code) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Provided \"" + c.text + "\" " + c.message)) << r.out;
  }
  EXPECT_TRUE(sim.requests().empty()) << "nothing reached the box";
}

TEST(KeyStore, StoresOnceAndListsTheKeyByItsCheckValue) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const test::StoredKey key = test::sealedKey(sim, 2);
  std::string lower = key.text;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);

  // Storing the lower-case spelling first means the later upload of the original text is
  // recognised only if both spellings lead to the same key.
  auto r = sim.runDevice({"keyStore", lower});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "The key was successfully loaded into the slot 0")) << r.out;
  EXPECT_EQ(keySlots(sim), (std::vector<std::uint32_t>{0}));

  sim.clearRequests();
  // Slot 5 is free, yet the answer names slot 0: a key the box already holds wins over the
  // requested index.
  r = sim.runDevice({"keyStore", key.text, "-i", "5"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "This key has already been uploaded to 0")) << r.out;
  EXPECT_EQ(countOf(sim.subcommands(), kKeySet), 0u) << "the second upload sends nothing";

  r = sim.runDevice({"keyInfo"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // No zero padding here, unlike in the debug log: a check value of 0xABCDEF is listed as 0xABCDEF
  // but logged as 0x00ABCDEF.
  const std::string check = strprintf("0x%X", key.key.checkValue());
  std::istringstream lines(r.out);
  std::string line;
  bool found = false;
  while (std::getline(lines, line)) {
    std::istringstream cells(line);
    // Splitting on whitespace keeps the comparison independent of column widths.
    Strings c{std::istream_iterator<std::string>(cells), {}};
    if (c == Strings{"0", "CUSTOM", check, "N/A"}) found = true;
  }
  EXPECT_TRUE(found) << r.out;
  EXPECT_TRUE(contains(r.out, "KEYS")) << r.out;

  // The key text, in either spelling, never reaches the debug log.
  const std::filesystem::path log =
      dlog::fileNameFor(std::filesystem::path(QRV_PROG7_BIN).parent_path().string());
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty or unreadable log would let the absence checks below pass without proving anything.
  ASSERT_FALSE(text.empty()) << log;
  std::string spaced;
  for (std::size_t i = 0; i < 24; ++i) spaced += strprintf(" %02X", key.sealed[i]);
  EXPECT_FALSE(contains(text, spaced)) << "package bytes of a frame";
  EXPECT_FALSE(contains(text, key.text.substr(0, 48)));
  EXPECT_FALSE(contains(text, lower.substr(0, 48)));
  // Shows that the log does cover this key, so the missing key text is not just missing logging.
  EXPECT_TRUE(contains(text, strprintf("0x%08X", key.key.checkValue())));
}

TEST(KeyStore, SlotNumbersAreRelativeAndCheckedAgainstTheMask) {
  SimFixture sim;  // 16 key slots from 16
  ASSERT_TRUE(sim.ok()) << sim.error();
  const struct {
    const char* index;
    int code;
    std::string message;
  } cases[] = {
      {"16", 9, "The index must be between 0 and 15, but 16 was specified"},
      {"-1", 9, "The index must be between 0 and 15, but -1 was specified"},
      {"15", 0, "The key was successfully loaded into the slot 15"},
  };
  // A new seed per case gives a different key each time, so no case can end in the "already been
  // uploaded" answer.
  unsigned seed = 10;
  for (const auto& c : cases) {
    const auto r = sim.runDevice({"keyStore", test::sealedKey(sim, seed++).text, "-i", c.index});
    EXPECT_EQ(r.exitCode, c.code) << c.index << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
  }
  EXPECT_EQ(keySlots(sim), (std::vector<std::uint32_t>{15}));
  // With key_min at 16, relative slot 15 must sit under absolute index 31.
  EXPECT_EQ(sim.state([](sim::BoxState& s) { return s.keys.count(s.key_min + 15); }), 1u);
}

TEST(KeyStore, FullKeySlotsAreRefused) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  // Every slot but 6 is taken: the free search takes 6, then there is none.
  for (unsigned i = 0; i < 16; ++i) {
    if (i == 6) continue;
    // Seeds 100 to 115 stay clear of seeds 1 and 2 uploaded below; a shared key would be reported
    // as already uploaded before the free search mattered.
    const auto k = test::sealedKey(sim, 100 + i);
    sim.state([&](sim::BoxState& s) { s.keys[s.key_min + i] = k.sealed; });
  }
  auto r = sim.runDevice({"keyStore", test::sealedKey(sim, 1).text});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "loaded into the slot 6")) << r.out;
  // Needs a second key, because the first one now occupies slot 6 and would be found there instead
  // of hitting the full box.
  r = sim.runDevice({"keyStore", test::sealedKey(sim, 2).text});
  EXPECT_EQ(r.exitCode, 7) << r.out;
  EXPECT_TRUE(contains(r.out, "Could not find free key slots. Clear some keys slots")) << r.out;
}

TEST(KeyReset, ClearsOneOrAllWithTheRangeTestedTwice) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  for (unsigned i : {1u, 4u, 9u}) {
    const auto k = test::sealedKey(sim, 200 + i);
    sim.state([&](sim::BoxState& s) { s.keys[s.key_min + i] = k.sealed; });
  }
  // 300 breaks the fixed 0 to 255 limit, which can be tested without knowing the box.
  auto r = sim.runDevice({"keyReset", "-i", "300"});
  EXPECT_EQ(r.exitCode, 9);
  EXPECT_TRUE(contains(r.out, "The index must be between 0 and 255, but 300 was specified"));
  EXPECT_TRUE(sim.requests().empty()) << "refused before the port was opened";

  // 20 passes that first limit and fails only against the 16 slots this box has.
  r = sim.runDevice({"keyReset", "-i", "20"});
  EXPECT_EQ(r.exitCode, 9);
  EXPECT_TRUE(contains(r.out, "The index must be between 0 and 15, but 20 was specified"));

  sim.clearRequests();
  r = sim.runDevice({"keyReset", "-i", "3"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Id 3 was successfully cleared"));
  EXPECT_EQ(countOf(sim.subcommands(), kKeyClear), 0u) << "an empty slot is not cleared";

  r = sim.runDevice({"keyReset", "-i", "4"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(keySlots(sim), (std::vector<std::uint32_t>{1, 9}));

  r = sim.runDevice({"keyReset"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "All key slots were successfully cleared"));
  EXPECT_TRUE(keySlots(sim).empty());
}

TEST(StorageInfo, ShowsEveryPageWithItsAddressAndState) {
  SimFixtureOptions o;
  o.setup = [](sim::BoxState& s) {
    s.storage_base = 0x00080000;
    s.page_size = 2048;
    s.page_count = 12;
    s.erase_counts.assign(12, 0);
    // A count on a single page shows that the listing ties counts to the right page.
    s.erase_counts[7] = 42;
  };
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  const auto pkg = sim.dir() / "app.pkqrv";
  // The 2624 bytes fill one 2048-byte page and leave 576 bytes in the next, hence FILE for page 6
  // and PARTIALLY for page 7.
  test::writePackage(pkg, test::spec(2500));  // 112 + 2512 bytes: one full page and a partial one
  ASSERT_EQ(sim.runDevice({"slotStore", pkg.string()}).exitCode, 0);

  const auto r = sim.runDevice({"storageInfo"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<Strings> rows;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream cells(line);
    Strings c{std::istream_iterator<std::string>(cells), {}};
    // Keeps only page rows: four cells, the second starting with 0X. Headings and other lines drop
    // out.
    if (c.size() == 4 && c[1].rfind("0X", 0) == 0) rows.push_back(c);
  }
  // Must stop the test on a mismatch, since the fixed indexes up to rows[11] would otherwise read
  // past the end.
  ASSERT_EQ(rows.size(), 12u) << r.out;
  EXPECT_EQ(rows[0], (Strings{"0", "0X80000", "0", "SYSTEM"}));
  // An address is the base plus page number times page size: 0x80000 + 3 * 0x800 = 0x81800.
  EXPECT_EQ(rows[3], (Strings{"3", "0X81800", "0", "RESERVED"}));
  EXPECT_EQ(rows[6], (Strings{"6", "0X83000", "0", "FILE"}));
  EXPECT_EQ(rows[7], (Strings{"7", "0X83800", "42", "PARTIALLY"}));
  EXPECT_EQ(rows[11], (Strings{"11", "0X85800", "0", "FREE"}));
}

}  // namespace
}  // namespace qrv
