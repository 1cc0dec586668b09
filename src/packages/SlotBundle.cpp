/*
 * Recognises a zip archive, unpacks it into a private temporary folder, and reads keys and an
 * optional file list from the JSON profile inside. unpackBundle checks all entries first and
 * writes in a second pass; the folder then belongs to an UnpackedBundle, whose destructor deletes
 * it. readBundleProfile works on that folder, so the bundle object must outlive any use of the
 * unpacked files.
 */
#include "packages/SlotBundle.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>

#include "console/Format.h"
#include "console/QRVProgMessageLanguage.h"
#include "packages/SignFailure.h"

namespace qrv {

namespace fs = std::filesystem;
using L = QRVProgMessageLanguage;

bool isZipArchive(const std::string& path) {
  // Only a regular file can be an archive; anything else (a FIFO, a device)
  // is left to the package reader, which refuses it. O_NONBLOCK: opening a
  // FIFO with no writer must not wait.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  std::array<char, 4> head{};
  // Starting at -1 lets a file that is not regular, or a failed fstat, fall through to the length
  // test below and answer false.
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    do n = ::read(fd, head.data(), head.size());
    while (n < 0 && errno == EINTR);
  }
  ::close(fd);
  if (n != static_cast<ssize_t>(head.size())) return false;
  const std::string_view sig(head.data(), head.size());
  // The second signature is the end record, which comes first in an archive without entries.
  return sig == std::string_view("PK\x03\x04", 4) || sig == std::string_view("PK\x05\x06", 4);
}

// Guards names that are later joined to the bundle's root. Both slash kinds separate parts, and
// only a whole part ".." is refused: "a/../b" fails while "a..b" passes.
bool isSafeMemberName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  // A NUL would cut the name short wherever it is used as a C string, so the checked name and the
  // opened one would differ.
  if (name.find('\0') != std::string_view::npos) return false;
  // "C:..." names a drive root elsewhere; no member needs a colon there.
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = name.find_first_of("/\\", start);
    const std::string_view part =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// The error_code form keeps a failed removal from throwing out of the destructor; such a failure
// is ignored.
UnpackedBundle::~UnpackedBundle() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// Only forms the path; whether the member exists is for the caller to find out.
std::optional<fs::path> UnpackedBundle::member(std::string_view name) const {
  if (!isSafeMemberName(name)) return std::nullopt;
  return root_ / fs::path(std::string(name));
}

namespace {

// A private folder for the unpacked archive; removed unless released.
std::unique_ptr<UnpackedBundle> makePrivateFolder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / "qrv_prog7_bundle_XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl must be a writable string and holds the
  // real folder name afterwards. The folder is created with access for its owner only.
  if (::mkdtemp(tmpl.data()) == nullptr) return nullptr;
  return std::make_unique<UnpackedBundle>(fs::path(tmpl));
}

struct ZipCloser {
  // The archive is only read, so it is closed by discarding, which writes nothing back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Despite the name, true covers any special file type, such as a device or FIFO, and also
// attributes that cannot be read. Entries not marked as Unix carry no mode to test and pass.
bool isLinkEntry(zip_t* za, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return true;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  // The Unix mode sits in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, octal 120777, a symbolic
  // link. A mode without type bits is accepted.
  const mode_t mode = static_cast<mode_t>(attr >> 16);
  // Only plain files and folders are unpacked.
  return (mode & S_IFMT) != 0 && !S_ISREG(mode) && !S_ISDIR(mode);
}

// Writes one entry's bytes into a new file; at most `size` bytes are accepted.
bool extractEntry(zip_t* za, zip_uint64_t i, const fs::path& target, zip_uint64_t size) {
  std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za, i, 0));
  if (!zf) return false;
  // O_EXCL makes a second entry with the same name fail, which refuses the whole archive instead
  // of overwriting the first file.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::array<char, 64 * 1024> buf{};
  zip_uint64_t written = 0;
  bool ok = true;
  for (;;) {
    const zip_int64_t n = zip_fread(zf.get(), buf.data(), buf.size());
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    written += static_cast<zip_uint64_t>(n);
    // An entry that inflates past its declared size is not trusted further.
    if (written > size) {
      ok = false;
      break;
    }
    const char* p = buf.data();
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
      const ssize_t w = ::write(fd, p, left);
      if (w <= 0) {
        ok = false;
        break;
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    if (!ok) break;
  }
  if (::close(fd) != 0) ok = false;
  // An entry that ends early is refused as well, since the byte count must match exactly.
  return ok && written == size;
}

}  // namespace

BundleUnpackResult unpackBundle(const std::string& archive_path, std::uint64_t max_unpacked) {
  const auto refused = [&] {
    return fail<BundleUnpackResult>(strprintf(L::STRING_ERROR_EXTRACT_FILE, archive_path.c_str()));
  };
  int zerr = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip_open(archive_path.c_str(), ZIP_RDONLY, &zerr));
  if (!za) return refused();
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0 || static_cast<zip_uint64_t>(count) > BUNDLE_MAX_ENTRIES) return refused();

  // Every entry is checked before the first byte is written.
  struct Entry {
    zip_uint64_t index;
    std::string name;
    zip_uint64_t size;
  };
  std::vector<Entry> entries;
  zip_uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), i, 0, &st) != 0) return refused();
    // Name and size are meaningful only if their valid bits are set, and the checks below depend
    // on both.
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) return refused();
    const std::string name = st.name;
    if (!isSafeMemberName(name) || isLinkEntry(za.get(), i)) return refused();
    // total never exceeds max_unpacked, so the subtraction cannot wrap, whereas adding the sizes
    // could. With a limit of 100 and 60 used, an entry of 50 is refused because 50 > 40.
    if (st.size > max_unpacked - total) return refused();
    total += st.size;
    entries.push_back({i, name, st.size});
  }

  BundleUnpackResult r;
  r.bundle = makePrivateFolder();
  if (!r.bundle) return refused();
  for (const Entry& e : entries) {
    // Joining an absolute path would discard the root, which is one reason the names had to pass
    // isSafeMemberName first.
    const fs::path target = r.bundle->root() / fs::path(e.name);
    std::error_code ec;
    const bool folder = e.name.back() == '/' || e.name.back() == '\\';
    if (folder) {
      fs::create_directories(target, ec);
      if (ec) return refused();  // the bundle object removes the folder
      continue;
    }
    // An archive may hold "a/b" without an entry for "a/", so the parent folders are made here;
    // existing ones are no error.
    fs::create_directories(target.parent_path(), ec);
    if (ec || !extractEntry(za.get(), e.index, target, e.size)) return refused();
  }
  return r;
}

// Zero-padded to 16 lower-case digits, for example 0x1A2B gives "0000000000001a2b". The profile's
// member name must match this exactly.
std::string bundleUuidMember(std::uint64_t uuid) {
  return strprintf("%016llx", static_cast<unsigned long long>(uuid));
}

namespace {

using Json = nlohmann::json;

// Appends the key texts of a "keys" array; other JSON types add nothing.
bool collectKeys(const Json& keys, BundleProfile& out, std::set<Bytes>& seen) {
  if (!keys.is_array()) return true;
  for (const Json& k : keys) {
    // An entry that is not a string is never parsed; its JSON text serves only to name it in the
    // message.
    const std::string text = k.is_string() ? k.get<std::string>() : k.dump();
    const KeyTextResult parsed = k.is_string() ? parseKeyText(text) : KeyTextResult{};
    if (!parsed.key) {
      const bool hex = parsed.error == KeyTextError::NotHex;
      out.kind = hex ? BundleProfileError::KeyHex : BundleProfileError::KeyLength;
      out.error = QRVProgSign::ERROR_INVALID;
      out.error_str = strprintf(
          hex ? L::ARGS_CMD_LOAD_KEY_PACKAGE_ERROR_TYPE : L::ARGS_CMD_LOAD_KEY_PACKAGE_ERROR_LONG,
          text.c_str());
      return false;
    }
    // Duplicates are judged by the package bytes, not the text, and the first occurrence keeps its
    // place. The caller passes the same set for both key lists, so a key in both appears once.
    if (seen.insert(parsed.key->package).second) out.keys.push_back(*parsed.key);
  }
  return true;
}

BundleProfile profileFailure(BundleProfileError kind, std::string text) {
  BundleProfile p = fail<BundleProfile>(std::move(text));
  p.kind = kind;
  return p;
}

}  // namespace

// Collects the keys listed under the UUID's own member first, then the general ones, so the
// specific keys lead the list. A bad key ends the reading and returns the error together with the
// keys gathered before it.
BundleProfile readBundleProfile(const UnpackedBundle& bundle, std::uint64_t uuid) {
  const fs::path path = bundle.root() / BUNDLE_PROFILE_NAME;
  std::error_code ec;
  // symlink_status does not follow links, so a link under the profile's name counts as missing.
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status))
    return profileFailure(BundleProfileError::ProfileMissing,
                          strprintf(L::ARGS_CMD_LOAD_IMAGE_ZIP_NOT_PROFILE, BUNDLE_PROFILE_NAME));
  // Unreadable or larger than any profile of ours: invalid, not parsed.
  const std::optional<Bytes> bytes = readFileBytes(path.string(), BUNDLE_MAX_PROFILE_BYTES);
  // Parsing runs with exceptions off and marks bad text as discarded. Unread bytes are given the
  // same mark, so one test below covers both.
  const Json profile = bytes ? Json::parse(bytes->begin(), bytes->end(), nullptr, false)
                             : Json(Json::value_t::discarded);
  if (profile.is_discarded() || !profile.is_object())
    return profileFailure(
        BundleProfileError::ProfileInvalid,
        strprintf(L::ARGS_CMD_LOAD_IMAGE_ZIP_NOT_PROFILE_INVALID, BUNDLE_PROFILE_NAME));

  BundleProfile out;
  std::set<Bytes> seen;
  const auto own = profile.find(bundleUuidMember(uuid));
  if (own != profile.end() && own->is_object()) {
    const auto keys = own->find("keys");
    if (keys != own->end() && !collectKeys(*keys, out, seen)) return out;
  }
  const auto keys = profile.find("keys");
  if (keys != profile.end() && !collectKeys(*keys, out, seen)) return out;

  const auto files = profile.find("files");
  if (files != profile.end()) {
    const bool strings =
        files->is_array() &&
        std::all_of(files->begin(), files->end(), [](const Json& j) { return j.is_string(); });
    if (!strings)
      return profileFailure(BundleProfileError::FilesInvalid,
                            strprintf(L::ARGS_CMD_LOAD_IMAGE_ZIP_NOT_PROFILE_INVALID_FIELDS,
                                      BUNDLE_PROFILE_NAME, "files"));
    // The list is created even for an empty array, so callers can tell "files": [] from a profile
    // without that member, where files stays unset.
    out.files.emplace();
    for (const Json& j : *files) out.files->push_back(j.get<std::string>());
  }
  return out;
}

}  // namespace qrv
