// slotInfo, slotStore (single packages and bundles) and slotReset run as the
// real binary against the virtual programmer, with packages built by the
// project's own package code so that the host's preparation and the box's
// decoding must agree.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "console/Format.h"
#include "sim/Protocol.h"
#include "support/ReportText.h"
#include "support/ZipWriter.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::countOf;
using test::PackageSpec;
using test::SimFixture;
using test::SimFixtureOptions;
using test::ZipEntry;
using Strings = std::vector<std::string>;

// Requests are counted by these subcommand numbers. A count of zero after a refused command shows
// that the tool stopped before it sent such a request, which the final state of the box alone
// could not show.
constexpr int kOpen = sim::SUBCMD_STOGARE_OPEN_FILE, kWrite = sim::SUBCMD_STOGARE_WRITE_FILE,
              kEnd = sim::SUBCMD_STOGARE_END_FILE, kClearFile = sim::SUBCMD_STOGARE_CLEAR_FILE,
              kKeySet = sim::SUBCMD_KEY_INDEX_SET, kKeyClear = sim::SUBCMD_KEY_INDEX_CLEAR;

// The table lines of a slotInfo report: those between the second and the
// last rule (a header, a rule, the rows, a rule).
Strings slotLines(const std::string& out) {
  Strings lines, rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  std::vector<std::size_t> rules;
  // A rule has five dashes in a row and otherwise only blanks and dashes, so a row that merely
  // contains a dashed text is not taken for one.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("-----") != std::string::npos &&
        lines[i].find_first_not_of(" -") == std::string::npos)
      rules.push_back(i);
  if (rules.size() < 4) return rows;
  for (std::size_t i = rules[2] + 1; i < rules.back(); ++i) rows.push_back(lines[i]);
  return rows;
}

// The line's cells as the table right-aligns them, given the header line.
bool hasCell(const std::string& line, const std::string& cell) {
  // The blanks on both sides make the match cover a whole cell: "4.00k" is not found in "14.00k".
  // One blank is added to the line so that its last cell matches too. The column is not checked,
  // so a test should look for a value that no other cell holds.
  return contains(line + " ", " " + cell + " ");
}

// Stored files as (relative slot, FW CRC32).
std::vector<std::pair<std::uint32_t, std::uint32_t>> storedFiles(SimFixture& sim) {
  // Stored indexes are absolute. Subtracting file_min gives the slot number the user sees, so the
  // first file slot becomes 0.
  return sim.state([](sim::BoxState& s) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> v;
    for (const auto& [index, f] : s.files) v.emplace_back(index - s.file_min, f.crc32);
    return v;
  });
}

std::vector<std::uint32_t> storedKeyChecks(SimFixture& sim) {
  return sim.state([](sim::BoxState& s) {
    std::vector<std::uint32_t> v;
    // The box keeps its keys sealed, so each is opened with the internal key before its check
    // value is taken. The result is dereferenced at once, which relies on each stored package
    // opening with that key.
    for (const auto& [index, sealed] : s.keys)
      v.push_back(sim::KeyPackage::open(sealed, s.internal_key)->key.checkValue());
    return v;
  });
}

std::string pkg(SimFixture& sim, const std::string& name, const PackageSpec& spec,
                DecodeResult* decoded = nullptr) {
  // The file goes into the fixture's folder and replaces one of the same name. Tests use this to
  // write several packages under one name, but each has to be stored before the next is written.
  const fs::path path = sim.dir() / name;
  const DecodeResult d = test::writePackage(path, spec);
  if (decoded) *decoded = d;
  return path.string();
}

TEST(SlotStore, StoresOnceAndSlotInfoShowsThePackage) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  DecodeResult d;
  PackageSpec app = test::spec(3000);
  // The report prints each byte of the version in decimal with two digits, so 0x0102030A must
  // appear as 01.02.03.10. The last byte tells decimal from hex output.
  app.version = 0x0102030A;
  const std::string path = pkg(sim, "app.pkqrv", app, &d);

  auto r = sim.runDevice({"slotStore", path});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "LOAD")) << r.out;
  EXPECT_TRUE(contains(r.out, "app.pkqrv")) << r.out;
  EXPECT_TRUE(contains(r.out, "Successfully loaded the image to slot 0")) << r.out;
  // Output to a pipe: plain progress lines, at most one per ten percent.
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  // Each progress line has one percent sign. Steps of ten from 0 to 100 give 11 lines, the upper
  // bound below.
  const auto bars = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '%'));
  EXPECT_GE(bars, 1u);
  EXPECT_LE(bars, 11u);
  EXPECT_TRUE(contains(r.out, "(100%)")) << r.out;
  EXPECT_EQ(storedFiles(sim),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, *d.envelope.fw_crc32}}));

  sim.clearRequests();
  // Slot 4 is free, but the same image is already in slot 0. The duplicate is found before the
  // requested index is used, so the command succeeds and names slot 0.
  r = sim.runDevice({"slotStore", path, "-i", "4"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "This image has already been uploaded to 0")) << r.out;
  const auto subs = sim.subcommands();
  // The counts are unsigned, so a sum of zero means that each of the three is zero.
  EXPECT_EQ(countOf(subs, kOpen) + countOf(subs, kWrite) + countOf(subs, kClearFile), 0u);

  r = sim.runDevice({"slotInfo"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const Strings rows = slotLines(r.out);
  ASSERT_EQ(rows.size(), 2u) << r.out;
  // 3000 bytes take up a whole page, hence 4.00k. The name app.hex comes from inside the package,
  // as the file on disk is app.pkqrv.
  for (const std::string& cell :
       {std::string("0"), std::string("APP"), std::string("4.00k"),  // one 4 KiB page
        strprintf("0x%08X", *d.envelope.fw_crc32), std::string("app.hex"),
        std::string("01.02.03.10"), std::string("BIN"), std::string("EFR32ZG23B020F512IM48"),
        std::string("EFR32ZG23"), std::string("SERIES2 C3"), std::string("N/A")})
    EXPECT_TRUE(hasCell(rows[0], cell)) << cell << "\n" << rows[0];
  // The free space is read from the box, so the expected text does not depend on a fixed flash
  // size. Dividing by 1024.0 keeps the fraction.
  const auto free_bytes = sim.state([](sim::BoxState& s) { return s.freeBytes(); });
  std::istringstream free_cells(rows[1]);
  // Splitting at blanks works for this row because none of its cells contains one, and it lets all
  // twelve be compared exactly. The package row has cells such as "SERIES2 C3" and is searched
  // with hasCell instead.
  const Strings free_row{std::istream_iterator<std::string>(free_cells), {}};
  EXPECT_EQ(free_row, (Strings{"N/A", "FREE", strprintf("%3.2fk", free_bytes / 1024.0), "N/A",
                               "N/A", "N/A", "N/A", "N/A", "N/A", "N/A", "N/A", "N/A"}));
}

TEST(SlotInfo, AnEmptyProgrammerShowsOnlyTheFreeRow) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const auto r = sim.runDevice({"slotInfo"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const Strings rows = slotLines(r.out);
  ASSERT_EQ(rows.size(), 1u) << r.out;
  EXPECT_TRUE(hasCell(rows[0], "FREE"));
}

TEST(SlotStore, EncryptedPackagesNeedTheirKeyExceptProgrammerImages) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const test::StoredKey key = test::sealedKey(sim, 5);
  const std::string path = pkg(sim, "secret.pkqrv", test::spec(2000, 1, key.key));

  auto r = sim.runDevice({"slotStore", path});
  EXPECT_EQ(r.exitCode, 36) << r.out;
  EXPECT_TRUE(contains(r.out, "There is no matching key loaded for \"" + path + "\"")) << r.out;
  // The missing key is noticed on the host side of the exchange: no file was opened on the box.
  EXPECT_EQ(countOf(sim.subcommands(), kOpen), 0u);

  // The key goes to slot 2 while the package lands in file slot 0, so the "2" looked for below
  // cannot be the file slot's number.
  ASSERT_EQ(sim.runDevice({"keyStore", key.text, "-i", "2"}).exitCode, 0);
  r = sim.runDevice({"slotStore", path});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = sim.runDevice({"slotInfo"});
  const Strings rows = slotLines(r.out);
  ASSERT_EQ(rows.size(), 2u) << r.out;
  EXPECT_TRUE(contains(rows[0], " BIN AES")) << rows[0];
  EXPECT_TRUE(hasCell(rows[0], "2")) << "IKEY is the relative key slot\n" << rows[0];

  // Images the programmer's own key opens need no loaded key.
  const sim::AesKey internal = sim.state([](sim::BoxState& s) { return s.internal_key; });
  // The type is also passed as the varying argument of spec, which makes the two packages differ.
  // Equal ones would be reported as already uploaded and the second would not be stored.
  for (const auto type : {QRVProgSign::PKQRV_TYPE_RAMBOOT, QRVProgSign::PKQRV_TYPE_TUNE_RAM}) {
    const std::string ram = pkg(sim, "ram.pkqrv", test::spec(500, type, internal, type));
    r = sim.runDevice({"slotStore", ram});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  // The secret package and the two programmer images: none was dropped as a duplicate.
  EXPECT_EQ(storedFiles(sim).size(), 3u);
}

TEST(SlotStore, SlotChoiceWithAndWithoutIndex) {
  SimFixtureOptions o;
  // Eight slots are few enough to fill one by one, and make 7 the highest valid index.
  o.setup = [](sim::BoxState& s) { s.file_count = 8; };
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  // Each package gets its own content through i. With equal content the later ones would count as
  // already uploaded and the box would not fill up. The shared file name does not matter for that.
  for (unsigned i = 0; i < 8; ++i)
    ASSERT_EQ(sim.runDevice({"slotStore", pkg(sim, "p.pkqrv", test::spec(100, i))}).exitCode, 0);
  const std::string extra = pkg(sim, "extra.pkqrv", test::spec(200, 77));

  auto r = sim.runDevice({"slotStore", extra});
  EXPECT_EQ(r.exitCode, 36) << r.out;
  EXPECT_TRUE(contains(r.out,
                       "Could not find free space to load this data - please specify a "
                       "slot to overwrite or delete slots"))
      << r.out;

  // Index 8 is one past the last slot. It is refused with its own code, 9, and the count below
  // shows that nothing was displaced.
  r = sim.runDevice({"slotStore", extra, "-i", "8"});
  EXPECT_EQ(r.exitCode, 9) << r.out;
  EXPECT_TRUE(contains(r.out, "The index must be between 0 and 7, but 8 was specified")) << r.out;
  EXPECT_EQ(storedFiles(sim).size(), 8u);

  DecodeResult d;
  // The same spec is written again only to get its decoded form, whose CRC identifies the package
  // in slot 3.
  pkg(sim, "extra.pkqrv", test::spec(200, 77), &d);
  r = sim.runDevice({"slotStore", extra, "-i", "3"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Successfully loaded the image to slot 3")) << r.out;
  // at(3) is a position in the list, not a slot number. The two agree here because all eight slots
  // are occupied.
  EXPECT_EQ(storedFiles(sim).at(3).second, *d.envelope.fw_crc32);
}

TEST(SlotStore, AnOccupiedSlotIsKeptWhenTheNewPackageCannotFit) {
  SimFixtureOptions o;
  // 2 system + 4 log pages; 4 pages of 4 KiB for files.
  o.setup = [](sim::BoxState& s) {
    // 10 pages less 2 for the system and 4 for logs leave 4 for files. erase_counts has one entry
    // per page and must be resized together with page_count.
    s.page_count = 10;
    s.erase_counts.assign(10, 0);
  };
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  ASSERT_EQ(sim.runDevice({"slotStore", pkg(sim, "a.pkqrv", test::spec(3000, 1))}).exitCode, 0);
  ASSERT_EQ(sim.runDevice({"slotStore", pkg(sim, "b.pkqrv", test::spec(3000, 2))}).exitCode, 0);
  const auto before = storedFiles(sim);

  // Two free pages plus slot 0's one page cannot hold 20000 bytes.
  const std::string big = pkg(sim, "big.pkqrv", test::spec(20000, 3));
  sim.clearRequests();
  // 20000 bytes need five pages of 4096, since four hold only 16384. Two free pages and the one in
  // slot 0 make three.
  auto r = sim.runDevice({"slotStore", big, "-i", "0"});
  EXPECT_EQ(r.exitCode, 36) << r.out;
  EXPECT_TRUE(contains(r.out, "There is not enough space to download this firmware")) << r.out;
  EXPECT_EQ(storedFiles(sim), before) << "the old package stays";
  // The space check has to come before the clear. If the slot were emptied first, a package that
  // does not fit would cost the user the old one.
  EXPECT_EQ(countOf(sim.subcommands(), kClearFile), 0u);

  r = sim.runDevice({"slotStore", big});
  EXPECT_EQ(r.exitCode, 36) << r.out;
  EXPECT_TRUE(contains(r.out, "There is not enough space to download this firmware")) << r.out;

  // Three pages fit once slot 0's page is counted free.
  const std::string fits = pkg(sim, "fits.pkqrv", test::spec(12000, 4));
  // Three pages hold 12288 bytes, enough for this package, but only two are free without slot 0.
  // This passes only if the page to be overwritten is counted as available.
  r = sim.runDevice({"slotStore", fits, "-i", "0"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // Slot 0 was replaced and slot 1 left alone, so there are still two files.
  EXPECT_EQ(storedFiles(sim).size(), 2u);
}

TEST(SlotStore, BadPackagesAreRefusedBeforeAnythingChanges) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const fs::path junk = sim.dir() / "junk.pkqrv";
  // 200 bytes are enough to get past the check for data that is too small, so this file reaches
  // the checksum test.
  std::ofstream(junk) << std::string(200, 'x');
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {(sim.dir() / "missing.pkqrv").string(),
       "Failed to open and read from file " + (sim.dir() / "missing.pkqrv").string()},
      {junk.string(), "The checksum of the decoded data does not match."},
  };
  for (const auto& c : cases) {
    const auto r = sim.runDevice({"slotStore", c.path});
    EXPECT_EQ(r.exitCode, 27) << r.out;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
  }
  // The request log is not cleared between the cases, so this covers both of them.
  EXPECT_EQ(countOf(sim.subcommands(), kOpen), 0u);
}

TEST(SlotReset, ClearsOneOrAll) {
  SimFixtureOptions o;
  o.setup = [](sim::BoxState& s) { s.file_count = 8; };
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  for (unsigned i = 0; i < 3; ++i)
    ASSERT_EQ(sim.runDevice({"slotStore", pkg(sim, "p.pkqrv", test::spec(100, i))}).exitCode, 0);
  auto r = sim.runDevice({"slotReset", "-i", "8"});
  EXPECT_EQ(r.exitCode, 9);
  EXPECT_TRUE(contains(r.out, "The index must be between 0 and 7, but 8 was specified"));
  sim.clearRequests();
  // Slot 5 is valid but empty. The command reports success, yet sends no clear request.
  r = sim.runDevice({"slotReset", "-i", "5"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(contains(r.out, "Id 5 was successfully cleared"));
  EXPECT_EQ(countOf(sim.subcommands(), kClearFile), 0u);
  r = sim.runDevice({"slotReset", "-i", "1"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(storedFiles(sim).size(), 2u);
  // Without an index the command clears whatever is left, here slots 0 and 2.
  r = sim.runDevice({"slotReset"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(contains(r.out, "All slots were successfully cleared"));
  EXPECT_TRUE(storedFiles(sim).empty());
}

// ---- bundles ----

class BundleStore : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running. The old key and the old package are
  // both needed: the tests tell a replacement from a refusal by whether these two are still there.
  void SetUp() override {
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    fs::create_directories(tmp_);
    // Something already stored, to be replaced.
    old_key_ = test::sealedKey(sim_, 900);
    ASSERT_EQ(sim_.runDevice({"keyStore", old_key_.text}).exitCode, 0);
    ASSERT_EQ(sim_.runDevice({"slotStore", pkg(sim_, "old.pkqrv", test::spec(100, 900))}).exitCode,
              0);
  }

  // Runs slotStore on an archive of the entries with $TMPDIR pointing at a
  // watched folder.
  test::RunResult store(const std::vector<ZipEntry>& entries, std::string name = "bundle.zip") {
    const std::string archive = (sim_.dir() / name).string();
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void. The archive lies beside the watched folder, not in it, so it does not disturb
    // tmpEmpty().
    EXPECT_TRUE(test::writeZip(archive, entries));
    // Kept for error messages that name the archive.
    archive_ = archive;
    test::RunOptions o;
    o.env = {{"TMPDIR", tmp_.string()}};
    return sim_.runDevice({"slotStore", archive}, o);
  }
  // Returns the bytes of a package for use as an archive entry. Each call overwrites the same
  // file, so the bytes are read back before the next call.
  std::string content(const PackageSpec& spec, DecodeResult* d = nullptr) {
    const fs::path p = sim_.dir() / "member.pkqrv";
    const DecodeResult r = test::writePackage(p, spec);
    if (d) *d = r;
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool tmpEmpty() const { return fs::is_empty(tmp_); }

  SimFixture sim_;
  // This initializer uses sim_, so sim_ must stay declared before it: members are initialized in
  // the order of declaration.
  fs::path tmp_ = sim_.dir() / "tmp";
  std::string archive_;
  test::StoredKey old_key_;
};

TEST_F(BundleStore, ReplacesAllKeysAndFiles) {
  const test::StoredKey own = test::sealedKey(sim_, 1), any = test::sealedKey(sim_, 2);
  DecodeResult a, b;
  const std::string pa = content(test::spec(600, 11, any.key), &a);
  const std::string pb = content(test::spec(300, 12), &b);
  const std::string uuid = "51c0ffee00012345";
  // The shared list holds any and own; the section under this box's id holds own again. Taking
  // that section first gives own, then any, and the second own is dropped. The files list names
  // the same content twice, as a.pkqrv and a-copy.pkqrv, with b.pkqrv between them, so slots 0 and
  // 1 are expected.
  const std::string profile = R"({"keys":[")" + any.text + R"(",")" + own.text + R"("],")" + uuid +
                              R"(":{"keys":[")" + own.text +
                              R"("]},"files":["pk/a.pkqrv","b.pkqrv","pk/a-copy.pkqrv"]})";
  // The archive is called bundle.bin so that the test also shows that a bundle is accepted without
  // the .zip ending.
  const auto r = store({{"profile.json", profile, {}},
                        {"pk/a.pkqrv", pa, {}},
                        {"pk/a-copy.pkqrv", pa, {}},
                        {"b.pkqrv", pb, {}}},
                       "bundle.bin");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Successfully loaded the packet")) << r.out;
  EXPECT_EQ(storedKeyChecks(sim_),
            (std::vector<std::uint32_t>{own.key.checkValue(), any.key.checkValue()}))
      << "own keys first, the duplicate dropped, the old key gone";
  EXPECT_EQ(storedFiles(sim_), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                   {0, *a.envelope.fw_crc32}, {1, *b.envelope.fw_crc32}}))
      << "the equal package stored once, the old one gone";
  EXPECT_TRUE(tmpEmpty()) << "the unpacked folder is removed";
}

TEST_F(BundleStore, KeysOnlyEmptiesTheFiles) {
  const test::StoredKey k = test::sealedKey(sim_, 3);
  const auto r = store({{"profile.json", R"({"keys":[")" + k.text + R"("]})", {}}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // A profile without a files member still replaces the whole content: the package from SetUp is
  // removed and nothing takes its place.
  EXPECT_TRUE(storedFiles(sim_).empty());
  EXPECT_EQ(storedKeyChecks(sim_), (std::vector<std::uint32_t>{k.key.checkValue()}));
}

TEST_F(BundleStore, RefusalsLeaveTheProgrammerAsItWas) {
  // Both snapshots are taken once and compared after each case. The box is not reset in between,
  // so the first case that changes something fails under its own name.
  const auto files_before = storedFiles(sim_);
  const auto keys_before = storedKeyChecks(sim_);
  const std::string good = content(test::spec(100, 20));
  std::string many_keys = R"({"keys":[)";
  // The 17 keys are all made from different numbers, so that dropping duplicates cannot bring the
  // list back within the limit.
  for (unsigned i = 0; i < 17; ++i)
    many_keys += (i ? "," : "") + ("\"" + test::sealedKey(sim_, 300 + i).text + "\"");
  many_keys += "]}";
  // An encrypted package, and bundles that do not carry its key in a form
  // that reaches this programmer: the box would refuse it only after the
  // bundle had emptied it.
  const test::StoredKey wanted = test::sealedKey(sim_, 40), other = test::sealedKey(sim_, 41);
  const std::string sealed = content(test::spec(200, 21, wanted.key));
  const std::string files = R"("files":["s.pkqrv"])";
  // members is placed directly before the files member, so a text that is not empty has to end
  // with a comma. An empty one leaves a profile with files alone.
  auto withKeys = [&](const std::string& members) {
    return std::vector<ZipEntry>{{"profile.json", "{" + members + files + "}", {}},
                                 {"s.pkqrv", sealed, {}}};
  };
  // The message names the entry as the profile lists it, not its path in the temporary folder.
  const std::string no_key = "There is no matching key loaded for \"s.pkqrv\"";
  // The cases follow the stages of a bundle: finding and parsing the profile, its fields, the
  // packages it lists, the unpacking of names that leave the folder, and last the keys. A missing
  // key ends with 36, as for a single package, while a bad member ends with 27.
  const struct {
    const char* what;
    std::vector<ZipEntry> entries;
    int code;
    std::string message;  // with %s for the archive path
  } cases[] = {
      {"no profile",
       {{"a.pkqrv", good, {}}},
       48,
       "The required profile file was not found in the archive - \"profile.json\""},
      {"profile not JSON",
       {{"profile.json", "{", {}}},
       48,
       "The profile in the archive is not valid - \"profile.json\""},
      {"files as a string",
       {{"profile.json", R"({"files":"a.pkqrv"})", {}}},
       5,
       "In \"profile.json\" field \"files\" is not valid"},
      {"short key",
       {{"profile.json", R"({"keys":["ABCD"]})", {}}},
       6,
       "Provided \"ABCD\" has a wrong length"},
      {"member that is not a package",
       {{"profile.json", R"({"files":["notes.txt"]})", {}}, {"notes.txt", "hello", {}}},
       27,
       "The data to decode is too small."},
      {"member missing",
       {{"profile.json", R"({"files":["gone.pkqrv"]})", {}}},
       27,
       "Failed to open and read from file"},
      {"more keys than key slots",
       {{"profile.json", many_keys, {}}},
       27,
       "The software does not support this number of keys"},
      {"a name in files that climbs out",
       {{"profile.json", R"({"files":["../old.pkqrv"]})", {}}},
       48,
       "Failed to unpack file %s"},
      {"an entry that climbs out",
       {{"profile.json", "{}", {}}, {"../x.pkqrv", good, {}}},
       48,
       "Failed to unpack file %s"},
      {"an absolute entry",
       {{"profile.json", "{}", {}}, {"/tmp/qrv_abs.pkqrv", good, {}}},
       48,
       "Failed to unpack file %s"},
      {"a link entry",
       {{"profile.json", R"({"files":["l"]})", {}}, {"l", "/etc/passwd", S_IFLNK | 0777}},
       48,
       "Failed to unpack file %s"},
      {"no keys member", withKeys(""), 36, no_key},
      {"keys of another package", withKeys(R"("keys":[")" + other.text + R"("],)"), 36, no_key},
      {"keys member not an array", withKeys(R"("keys":")" + wanted.text + R"(",)"), 36, no_key},
      {"key only for another programmer",
       withKeys(R"("0000000000000001":{"keys":[")" + wanted.text + R"("]},)"), 36, no_key},
      {"own member not an object", withKeys(R"("51c0ffee00012345":[")" + wanted.text + R"("],)"),
       36, no_key},
  };
  for (const auto& c : cases) {
    const auto r = store(c.entries);
    EXPECT_EQ(r.exitCode, c.code) << c.what << "\n" << r.out << r.err;
    std::string message = c.message;
    // Only the unpacking messages contain %s. The archive path is known once store() has run, so
    // it is filled in here and not in the table.
    if (const auto at = message.find("%s"); at != std::string::npos)
      message.replace(at, 2, archive_);
    EXPECT_TRUE(contains(r.out, message)) << c.what << "\n" << r.out;
    EXPECT_EQ(storedFiles(sim_), files_before) << c.what;
    EXPECT_EQ(storedKeyChecks(sim_), keys_before) << c.what;
    EXPECT_TRUE(tmpEmpty()) << c.what;
  }
  // These look outside the watched folder. A file that climbed only as far as that folder would
  // already have failed tmpEmpty().
  EXPECT_FALSE(fs::exists(sim_.dir().parent_path() / "x.pkqrv"));
  EXPECT_FALSE(fs::exists("/tmp/qrv_abs.pkqrv"));
}

TEST_F(BundleStore, PackagesMustFitBesideWhatIsStored) {
  // The flash is shrunk only now, after SetUp has stored the old package, so one of the four file
  // pages is in use.
  sim_.state([](sim::BoxState& s) {
    s.page_count = 10;  // 4 file pages, one taken by the old package
    s.erase_counts.assign(10, 0);
  });
  // 14000 bytes do not fit in three pages, which hold 12288, and only three are free. The old
  // package's page is not counted as available, although a bundle replaces what is stored.
  const std::string big = content(test::spec(14000, 30));  // four pages
  const auto r =
      store({{"profile.json", R"({"files":["big.pkqrv"]})", {}}, {"big.pkqrv", big, {}}});
  EXPECT_EQ(r.exitCode, 27) << r.out;
  EXPECT_TRUE(contains(r.out, "There is not enough space to download this firmware")) << r.out;
  // The refusal comes before the box is emptied, so the old package is still there.
  EXPECT_EQ(storedFiles(sim_).size(), 1u);
}

}  // namespace
}  // namespace qrv
