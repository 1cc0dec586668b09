// Inputs of the storage commands: key package texts, package preparation, and
// slot bundles read from untrusted ZIP archives.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include "PackageTestUtil.h"
#include "console/Format.h"
#include "packages/SlotBundle.h"
#include "packages/StoragePackage.h"
#include "support/ZipWriter.h"

namespace qrv {
namespace {

using test::TempDir;
using test::writeZip;
using test::ZipEntry;

// 72 package bytes and a check value, as text.
std::string keyText(std::uint8_t fill, std::uint32_t check = 0x0000ABCD) {
  // Two digits per byte make 144 for the package, and the check value adds eight more, so a whole
  // key is 152 characters long.
  return toHexUpper(Bytes(72, fill)) + strprintf("%08X", check);
}

// Text with both faults must be reported as WrongLength, so callers can rely on NotHex meaning
// that the length was right.
TEST(KeyText, LengthIsTestedBeforeTheDigits) {
  const std::string good = keyText(0x3C, 0x89ABCDEF);
  struct Case {
    std::string text;
    std::optional<KeyTextError> error;
  };
  // The good text has 152 characters. Cutting it to 151 or adding one digit fails on length, while
  // the "g" and blank cases are rebuilt to exactly 152 so that only the digit test can refuse
  // them. The 151 letters "g" break both rules and show which one wins.
  const Case cases[] = {
      {good, std::nullopt},
      {good.substr(0, 151), KeyTextError::WrongLength},
      {good + "0", KeyTextError::WrongLength},
      {"g" + good.substr(1), KeyTextError::NotHex},
      {good.substr(0, 150) + " 1", KeyTextError::NotHex},
      {std::string(151, 'g'), KeyTextError::WrongLength},
      {"", KeyTextError::WrongLength},
  };
  for (const auto& c : cases) {
    const KeyTextResult r = parseKeyText(c.text);
    EXPECT_EQ(r.key.has_value(), !c.error) << c.text;
    // The error is compared only when no key came back. If a key was parsed against expectation,
    // the line above has already failed the case.
    if (c.error && !r.key) {
      EXPECT_EQ(r.error, *c.error) << c.text;
    }
  }
  // Lower-case digits are as good as upper-case ones; only the letter case differs from the text
  // accepted in the table.
  std::string lower = good;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
  const KeyTextResult r = parseKeyText(lower);
  ASSERT_TRUE(r.key);
  EXPECT_EQ(r.key->package, Bytes(72, 0x3C));
  EXPECT_EQ(r.key->check, 0x89ABCDEFu) << "the last four bytes, most significant first";
}

// Builds a real package with _append_header and reads it back from disk, so the split is tested
// against the format the encoder writes and not against bytes made by hand.
TEST(PreparePackage, CutsTheInnerPackageAndRefusesWhatCannotBeStored) {
  TempDir dir;
  PackageMetadata md;
  // The 1000 image bytes come back as a payload of 1008, the next multiple of 16, behind 112 bytes
  // of metadata.
  md.image = Bytes(1000, 0x42);
  md.obj = QRVProgSign::PKQRV_OBJ_FORMAT_BIN;
  md.type = QRVProgSign::PKQRV_TYPE_APP;
  md.family = 4;
  md.chip = 9;
  md.filename = "app.hex";
  const BuildResult built = QRVProgSign::_append_header(md);
  ASSERT_TRUE(built.ok());
  test::writeFile(dir.file("app.pkqrv"), built.value);

  const PreparedPackage p = preparePackage(dir.file("app.pkqrv"));
  ASSERT_TRUE(p.ok()) << p.error_str;
  ASSERT_EQ(p.metadata.size(), 112u);
  EXPECT_EQ(p.payload.size(), 1008u);
  // Metadata and payload must be the inner package cut in two, with nothing lost, repeated or
  // reordered: 112 + 1008 = 1120 bytes.
  Bytes joined = p.metadata;
  joined.insert(joined.end(), p.payload.begin(), p.payload.end());
  EXPECT_EQ(joined, p.decoded.inner);

  EXPECT_TRUE(preparePackage(dir.file("app.pkqrv"), QRVProgSign::PKQRV_TYPE_APP).ok());
  // With a wanted type, a package that decodes well is still refused when its own type differs. A
  // folder given as the path ends in the same message as a missing file.
  const struct {
    std::string path;
    std::optional<std::uint8_t> type;
    std::string message;
  } refusals[] = {
      {dir.file("missing.pkqrv"), std::nullopt,
       "Failed to open and read from file " + dir.file("missing.pkqrv")},
      {dir.file("app.pkqrv"), QRVProgSign::PKQRV_TYPE_SE,
       "This type is not suitable for this slot"},
      {dir.path().string(), std::nullopt,
       "Failed to open and read from file " + dir.path().string()},
  };
  for (const auto& c : refusals) {
    const PreparedPackage r = preparePackage(c.path, c.type);
    EXPECT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error_str, c.message);
  }
  // One flipped bit in the last byte is enough to make the checksum fail. The message of the
  // decoder has to reach the caller unchanged.
  Bytes damaged = built.value;
  damaged.back() ^= 1;
  test::writeFile(dir.file("bad.pkqrv"), damaged);
  EXPECT_EQ(preparePackage(dir.file("bad.pkqrv")).error_str,
            "The checksum of the decoded data does not match.");
}

TEST(SlotBundle, MemberNamesStayInsideTheRoot) {
  // Two dots are harmless inside a longer name, as in "a..b.pkqrv"; only a whole path part of ".."
  // climbs. A trailing slash is allowed because archives hold folder entries of that form.
  for (const char* name : {"a.pkqrv", "dir/a.pkqrv", "./a", "a..b.pkqrv", "dir/"})
    EXPECT_TRUE(isSafeMemberName(name)) << name;
  // Backslashes count as separators and a drive prefix as absolute, on every platform. "a/.." is
  // refused although it would resolve to the root itself: any ".." part is enough, without working
  // out where the path ends.
  for (const char* name : {"", "../x", "/abs", "dir/../../x", "..", "a/..", "..\\x", "\\abs",
                           "C:/x", "dir\\..\\..\\x"})
    EXPECT_FALSE(isSafeMemberName(name)) << name;
}

// The file extension has no say: an archive named .pkqrv is recognised and a text named .zip is
// not. A file that cannot be opened simply counts as no archive.
TEST(SlotBundle, RecognisesAnArchiveByItsContent) {
  TempDir dir;
  ASSERT_TRUE(writeZip(dir.file("bundle.pkqrv"), {{"profile.json", "{}", {}}}));
  EXPECT_TRUE(isZipArchive(dir.file("bundle.pkqrv")));
  test::writeFile(dir.file("plain.zip"), std::string("not an archive"));
  EXPECT_FALSE(isZipArchive(dir.file("plain.zip")));
  EXPECT_FALSE(isZipArchive(dir.file("missing")));
}

// Points $TMPDIR at a fresh folder for one test, so that the bundle's
// private folder can be watched.
class BundleTest : public ::testing::Test {
 protected:
  // The old value is copied into a string before setenv runs, since the pointer from getenv may no
  // longer be valid once the environment changes.
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  // A variable that was not set is removed again and not set to an empty text, so later tests in
  // this process see the environment they would have had.
  void TearDown() override {
    if (old_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  // Any entry left under $TMPDIR, file or folder, makes this false, so it finds leftovers without
  // knowing how the private folder is named.
  bool tmpEmpty() const { return std::filesystem::is_empty(tmp_.path()); }

  TempDir tmp_;   // $TMPDIR during the test
  TempDir work_;  // archives, and the folder above their unpack target
  // Empty means the variable was not set at all, which differs from being set to an empty text.
  std::optional<std::string> old_tmpdir_;
};

// The bundle owns its folder on disk. Paths from root() and member() are therefore good only while
// the bundle lives.
TEST_F(BundleTest, UnpacksIntoAPrivateFolderThatGoesWithTheBundle) {
  const std::string archive = work_.file("b.zip");
  ASSERT_TRUE(writeZip(archive, {{"profile.json", R"({"files":["pk/a.pkqrv"]})", {}},
                                 {"pk/", "", {}},
                                 {"pk/a.pkqrv", "package bytes", {}}}));
  // Declared outside the inner block so the path can still be checked after the bundle is
  // destroyed.
  std::filesystem::path root;
  {
    BundleUnpackResult r = unpackBundle(archive);
    ASSERT_TRUE(r.ok()) << r.error_str;
    root = r.bundle->root();
    EXPECT_EQ(root.parent_path(), tmp_.path()) << "made under $TMPDIR";
    // The mask leaves the nine access bits, which must be exactly 0700: full access for the owner
    // and none for group or others.
    EXPECT_EQ((std::filesystem::status(root).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_all);
    const auto member = r.bundle->member("pk/a.pkqrv");
    ASSERT_TRUE(member);
    EXPECT_EQ(test::readText(member->string()), "package bytes");
    // The lookup applies the name rules as well, so a path taken from a profile cannot reach
    // outside the root even though the archive unpacked cleanly.
    EXPECT_FALSE(r.bundle->member("../b.zip"));
    EXPECT_FALSE(r.bundle->member("/etc/passwd"));
  }
  // Leaving the block destroyed the result and the bundle in it, and the folder must go with them.
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_TRUE(tmpEmpty());
}

// Each case pairs one forbidden entry with otherwise ordinary content. The refusal must cover the
// whole archive: no bundle, one general message and no files left behind, even where good entries
// come before the bad one.
TEST_F(BundleTest, HostileArchivesAreRefusedWithoutWritingAnything) {
  // The file type bits mark the entry as a symbolic link, and the entry's content is then the
  // target of the link.
  const std::uint32_t link_mode = S_IFLNK | 0777;
  // One copy is 2 MiB and fits the 3 MiB bound used below; two copies make 4 MiB and do not. The
  // bound thus has to hold for the sum of the entries, not for each entry alone.
  const std::string big(2u * 1024 * 1024, '\0');  // deflates to a few KiB
  const struct {
    const char* what;
    std::vector<ZipEntry> entries;
  } cases[] = {
      {"a name that climbs out",
       {{"profile.json", "{}", {}}, {"../qrv_bundle_escaped", "escaped", {}}}},
      {"a deeper climb",
       {{"profile.json", "{}", {}}, {"pk/../../qrv_bundle_escaped", "escaped", {}}}},
      {"an absolute name", {{"profile.json", "{}", {}}, {work_.file("abs"), "escaped", {}}}},
      {"a link entry", {{"profile.json", "{}", {}}, {"link", work_.path().string(), link_mode}}},
      {"a link named like the profile", {{"profile.json", "/etc/passwd", link_mode}}},
      {"entries that inflate past the bound",
       {{"profile.json", "{}", {}}, {"a", big, {}}, {"b", big, {}}}},
  };
  for (const auto& c : cases) {
    const std::string archive = work_.file("hostile.zip");
    ASSERT_TRUE(writeZip(archive, c.entries)) << c.what;
    const BundleUnpackResult r = unpackBundle(archive, 3u * 1024 * 1024);
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_FALSE(r.bundle) << c.what;
    EXPECT_EQ(r.error_str, "Failed to unpack file " + archive) << c.what;
    // Both climbing names resolve to a place directly beside the private folder, which is in
    // $TMPDIR, so an escaped file would show up here too.
    EXPECT_TRUE(tmpEmpty()) << c.what << ": the private folder is gone";
    EXPECT_FALSE(std::filesystem::exists(work_.path().parent_path() / "qrv_bundle_escaped"))
        << c.what;
    EXPECT_FALSE(std::filesystem::exists(work_.file("abs"))) << c.what;
    std::filesystem::remove(archive);
  }
  // The same entries within the bound unpack.
  ASSERT_TRUE(writeZip(work_.file("ok.zip"), {{"profile.json", "{}", {}}, {"a", big, {}}}));
  // The result is a temporary that dies with this statement and takes its folder along, which the
  // last check of this test depends on.
  EXPECT_TRUE(unpackBundle(work_.file("ok.zip"), 3u * 1024 * 1024).ok());
  // The text starts with the signature of a ZIP entry but has no directory of entries behind it,
  // so a reader must fail on more than the first bytes.
  test::writeFile(work_.file("junk.zip"), std::string("PK\x03\x04 and then nothing"));
  EXPECT_FALSE(unpackBundle(work_.file("junk.zip")).ok());
  EXPECT_TRUE(tmpEmpty());
}

// Checks how keys and file names are collected from a profile. Unpacking succeeds in every case
// here; the faults appear only when the profile is read.
TEST_F(BundleTest, ProfileRules) {
  // Written as 16 lower-case hex digits, this number is the member name "51c0ffee00012345" whose
  // keys count as the programmer's own.
  constexpr std::uint64_t kUuid = 0x51C0FFEE00012345;
  // own and dup share their 72 package bytes and differ only in the check value, so they are
  // duplicates if the package alone is compared.
  const std::string own = keyText(1), any = keyText(2), dup = keyText(1, 0x1111);
  struct Case {
    const char* what;
    std::optional<std::string> profile;  // none: no profile.json
    BundleProfileError kind;
    // keyText fills a package with one byte, so its first byte tells which key it is.
    std::vector<std::uint8_t> key_fills;  // first package byte of each key, in order
    // No value means the profile has no "files" member.
    std::optional<std::vector<std::string>> files;
    std::string message;
  };
  // In the case with own keys, the general list holds fills 2 and 1 and the own list holds 1. Own
  // keys go first, giving 1, then 2 is added and the second 1 is dropped, so {1, 2} remains. The
  // "g" key replaces one digit and keeps 152 characters, so it gets past the length test; the
  // number 5 is treated as the text "5" and fails there.
  const Case cases[] = {
      {"no profile",
       std::nullopt,
       BundleProfileError::ProfileMissing,
       {},
       {},
       "The required profile file was not found in the archive - \"profile.json\""},
      {"not JSON",
       "{keys:",
       BundleProfileError::ProfileInvalid,
       {},
       {},
       "The profile in the archive is not valid - \"profile.json\""},
      {"not an object",
       "[1,2]",
       BundleProfileError::ProfileInvalid,
       {},
       {},
       "The profile in the archive is not valid - \"profile.json\""},
      {"larger than any profile (valid JSON all the same)",
       R"({"files":[")" + std::string(BUNDLE_MAX_PROFILE_BYTES, 'a') + R"("]})",
       BundleProfileError::ProfileInvalid,
       {},
       {},
       "The profile in the archive is not valid - \"profile.json\""},
      {"empty", "{}", BundleProfileError::None, {}, {}, ""},
      {"own keys first, duplicates by package bytes dropped",
       R"({"keys":[")" + any + R"(",")" + dup + R"("],"51c0ffee00012345":{"keys":[")" + own +
           R"("]},"files":["a","b/c"]})",
       BundleProfileError::None,
       {1, 2},
       std::vector<std::string>{"a", "b/c"},
       ""},
      {"another programmer's keys are not taken",
       R"({"0000000000000001":{"keys":[")" + own + R"("]}})",
       BundleProfileError::None,
       {},
       {},
       ""},
      {"members of other types are ignored",
       R"({"keys":"x","51c0ffee00012345":["y"]})",
       BundleProfileError::None,
       {},
       {},
       ""},
      {"files as a string",
       R"({"files":"a.pkqrv"})",
       BundleProfileError::FilesInvalid,
       {},
       {},
       "In \"profile.json\" field \"files\" is not valid"},
      {"files with a number",
       R"({"files":["a",1]})",
       BundleProfileError::FilesInvalid,
       {},
       {},
       "In \"profile.json\" field \"files\" is not valid"},
      {"short key",
       R"({"keys":[")" + any.substr(1) + R"("]})",
       BundleProfileError::KeyLength,
       {},
       {},
       "Provided \"" + any.substr(1) + "\" has a wrong length"},
      {"key with a g",
       R"({"keys":["g)" + any.substr(1) + R"("]})",
       BundleProfileError::KeyHex,
       {},
       {},
       "Provided \"g" + any.substr(1) + "\" contains unsupported characters"},
      {"key that is a number",
       R"({"keys":[5]})",
       BundleProfileError::KeyLength,
       {},
       {},
       "Provided \"5\" has a wrong length"},
  };
  for (const auto& c : cases) {
    // The extra entry keeps the archive from being empty in the case without a profile.
    std::vector<ZipEntry> entries{{"other.txt", "x", {}}};
    if (c.profile) entries.push_back({"profile.json", *c.profile, {}});
    ASSERT_TRUE(writeZip(work_.file("p.zip"), entries));
    const BundleUnpackResult u = unpackBundle(work_.file("p.zip"));
    ASSERT_TRUE(u.ok()) << c.what;
    const BundleProfile p = readBundleProfile(*u.bundle, kUuid);
    EXPECT_EQ(p.kind, c.kind) << c.what;
    EXPECT_EQ(p.ok(), c.kind == BundleProfileError::None) << c.what;
    EXPECT_EQ(p.error_str, c.message) << c.what;
    std::vector<std::uint8_t> fills;
    for (const auto& k : p.keys) fills.push_back(k.package.at(0));
    // Keys and files are compared only for an accepted profile; after an error their content is
    // left open.
    if (p.ok()) {
      EXPECT_EQ(fills, c.key_fills) << c.what;
      EXPECT_EQ(p.files, c.files) << c.what;
    }
  }
  // The name is padded with zeros to 16 digits, so a small number still matches its member.
  EXPECT_EQ(bundleUuidMember(0xABC), "0000000000000abc");
}

}  // namespace
}  // namespace qrv
