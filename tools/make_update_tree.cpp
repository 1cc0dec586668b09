// Builds the signed update tree that qrv_prog7's "update" reads: profile.json
// listing the newest tool, SE image, programmer bootloader and programmer
// application with the SHA-256 of every file, its signature
// (profile.json.signature, ECDSA P-521 over SHA-256, r || s in hexadecimal),
// and the files at the paths the tool derives from the profile.
//
//   qrv_make_update_tree keygen DIR
//       DIR/update_key.pem (private, owner-only) and DIR/update_key.pub.pem
//   qrv_make_update_tree build -k KEY -o DIR -v TOOL_VERSION -t OS=FILE [-t ...]
//                             [-c COMPONENT=FILE ...] PACKAGE...
//       packages of type SE, BOOT PROG and PROGBOARD; their version, family
//       and chip come from the package header. COMPONENT is qrv_prog7, se,
//       bootloader or programmer (the changelog text of that component).
//   qrv_make_update_tree sign -k KEY PROFILE
//       (re)writes PROFILE.signature for an edited profile.
//
// The private key never enters the tree; only the public key goes into a
// build of the tool (QRV_UPDATE_KEY_PEM) or QRV_PROG7_UPDATE_KEY.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "packages/QRVProgSign.h"
#include "packages/SafeFile.h"
#include "packages/UpdateProfile.h"

namespace {

namespace fs = std::filesystem;
using qrv::Bytes;
using qrv::ByteView;
using qrv::QRVProgSign;
using Json = nlohmann::ordered_json;

// Used both for the files written and for the profile's "changelog" fields, which have to agree.
constexpr const char* kChangelogName = "changelog.txt";

// A wrong call ends with 2, a failure during the work with 1 (see fail), so a calling script can
// tell them apart.
int usage() {
  std::cerr << "usage: qrv_make_update_tree keygen DIR\n"
               "       qrv_make_update_tree build -k KEY -o DIR -v TOOL_VERSION -t OS=FILE "
               "[-t OS=FILE ...] [-c COMPONENT=FILE ...] PACKAGE...\n"
               "       qrv_make_update_tree sign -k KEY PROFILE\n";
  return 2;
}

int fail(const std::string& text) {
  std::cerr << "qrv_make_update_tree: " << text << "\n";
  return 1;
}

// Keys, tool builds, packages, changelogs and the profile are all read through this one size
// limit. Callers treat an empty result as a failure.
std::optional<Bytes> readAll(const std::string& path) {
  return qrv::readBoundedFile(path, qrv::UPDATE_DOWNLOAD_MAX_SIZE);
}

// Creates the parent folders first, so callers can pass paths deep in a new tree. The error code
// keeps create_directories from throwing and is not looked at; the result is that of the write.
bool writeAll(const fs::path& path, ByteView data, mode_t mode = qrv::FILE_MODE_PUBLIC) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  return qrv::writeFileAtomic(path.string(), data, mode).ok();
}

bool writeText(const fs::path& path, const std::string& text, mode_t mode = qrv::FILE_MODE_PUBLIC) {
  return writeAll(path, qrv::view(text), mode);
}

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Returns a null key when the file cannot be read or holds no PEM private key. The BIO reads
// straight from the buffer without copying it, so the buffer has to outlive it. With no password
// callback given, OpenSSL asks on the terminal for the passphrase of an encrypted key.
Pkey readPrivateKey(const std::string& path) {
  const auto bytes = readAll(path);
  if (!bytes) return {nullptr, &EVP_PKEY_free};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())), &BIO_free);
  return {bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
          &EVP_PKEY_free};
}

// Returns an empty string on failure. The private key is written without encryption, as no cipher
// is passed, so its protection rests on the mode of the file.
std::string pemText(EVP_PKEY* key, bool private_key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  const int ok =
      private_key ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                  : PEM_write_bio_PUBKEY(bio.get(), key);
  if (ok != 1) return {};
  char* data = nullptr;
  // The pointer refers to memory the BIO owns, so the text is copied out before the BIO is freed.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// ECDSA with SHA-256 over the bytes, as r || s of 66 bytes each in hexadecimal.
std::optional<std::string> signatureText(EVP_PKEY* key, ByteView message) {
  // The first EVP_DigestSign call, without a buffer, only asks for the largest possible signature
  // size; the second one signs.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1)
    return std::nullopt;
  Bytes der(len);
  if (EVP_DigestSign(ctx.get(), der.data(), &len, message.data(), message.size()) != 1)
    return std::nullopt;
  // The second call has set len to the real DER length, which varies between signatures and can be
  // below the buffer's size, so the parser gets len and not der.size().
  const unsigned char* p = der.data();
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
      d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)), &ECDSA_SIG_free);
  if (!sig) return std::nullopt;
  constexpr int half = static_cast<int>(qrv::UPDATE_SIGNATURE_SIZE / 2);
  Bytes raw(qrv::UPDATE_SIGNATURE_SIZE);
  // DER drops leading zero bytes, while the signature file needs two halves of fixed width.
  // BN_bn2binpad pads on the left, so an r of 65 bytes gets one zero byte in front, and it fails
  // if a number does not fit.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), half) != half ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + half, half) != half)
    return std::nullopt;
  return qrv::toHexUpper(raw) + "\n";
}

// Signs the bytes as they are on disk, not a text held in memory, so the profile must be
// completely written before this is called, and signed again after any change, even one of white
// space.
bool signProfile(EVP_PKEY* key, const fs::path& profile) {
  const auto bytes = readAll(profile.string());
  if (!bytes) return false;
  const auto text = signatureText(key, *bytes);
  return text && writeText(profile.string() + ".signature", *text);
}

int keygen(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage();
  EVP_PKEY* raw = EVP_EC_gen("P-521");
  Pkey key(raw, &EVP_PKEY_free);
  if (!key) return fail("key generation failed");
  const fs::path dir = args[0];
  // Both texts are made before either file is written, so a key that cannot be converted leaves no
  // half pair behind.
  const std::string priv = pemText(key.get(), true), pub = pemText(key.get(), false);
  if (priv.empty() || pub.empty() ||
      !writeText(dir / "update_key.pem", priv, qrv::FILE_MODE_SECRET) ||
      !writeText(dir / "update_key.pub.pem", pub))
    return fail("cannot write the key files in " + dir.string());
  std::cout << (dir / "update_key.pem").string() << "\n"
            << (dir / "update_key.pub.pem").string() << "\n";
  return 0;
}

// The order of the arguments is fixed: -k, the key, then the profile.
int sign(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[0] != "-k") return usage();
  Pkey key = readPrivateKey(args[1]);
  if (!key) return fail("cannot read the private key " + args[1]);
  if (!signProfile(key.get(), args[2])) return fail("cannot sign " + args[2]);
  return 0;
}

// One published component (or one SE line) being collected.
struct Component {
  // The highest version seen so far in its packed form, which compares as a plain number.
  std::uint32_t newest = 0;
  // Maps a version to a file entry for an SE, and a version to a family or chip name and then to a
  // file entry for the bootloader and programmer.
  Json dict = Json::object();
};

// Splits at the first "=", so "linux=a=b" gives "linux" and "a=b". Both sides must be non-empty;
// on failure the two outputs are left untouched.
bool splitAssignment(const std::string& text, std::string& name, std::string& value) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) return false;
  name = text.substr(0, eq);
  value = text.substr(eq + 1);
  return true;
}

// Holds the bare file name only; the folders follow from the component, version and name under
// which the entry is stored.
Json fileEntry(const std::string& filename, ByteView bytes) {
  return Json{{"filename", filename}, {"checksum", qrv::sha256Hex(bytes)}};
}

int build(const std::vector<std::string>& args) {
  std::string key_path, out_dir, tool_version;
  std::vector<std::pair<std::string, std::string>> tools;
  std::map<std::string, std::string> changelogs;
  std::vector<std::string> packages;
  // Options and packages may come in any order. A repeated -k, -o or -v replaces the earlier
  // value, -t adds up, and -c keeps the last file for each component.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    std::string name, value;
    if (a == "-k" && has_value) {
      key_path = args[++i];
    } else if (a == "-o" && has_value) {
      out_dir = args[++i];
    } else if (a == "-v" && has_value) {
      tool_version = args[++i];
    } else if (a == "-t" && has_value && splitAssignment(args[i + 1], name, value)) {
      // The value was split while i still pointed at the option; a malformed one matches no branch
      // above the last and ends in the usage text.
      tools.emplace_back(name, value);
      ++i;
    } else if (a == "-c" && has_value && splitAssignment(args[i + 1], name, value)) {
      changelogs[name] = value;
      ++i;
    } else if (!a.empty() && a[0] != '-') {
      packages.push_back(a);
    } else {
      return usage();
    }
  }
  if (key_path.empty() || out_dir.empty() || tools.empty()) return usage();
  // The text serves unchanged as a folder name and as a key in the profile, so its form is checked
  // before anything is written.
  if (!qrv::func_argparse_update_version_str_to_int(tool_version))
    return fail("the tool version must read AA.BB.CC.DD: " + tool_version);
  // Loaded ahead of the first write, so an unreadable key leaves the output folder untouched.
  Pkey key = readPrivateKey(key_path);
  if (!key) return fail("cannot read the private key " + key_path);
  const fs::path root = out_dir;

  // The tool builds by operating system.
  Json tool_dict = Json::object();
  for (const auto& [os, path] : tools) {
    const auto bytes = readAll(path);
    if (!bytes) return fail("cannot read " + path);
    const std::string filename = fs::path(path).filename().string();
    // The path does not contain the operating system, so builds for different systems need
    // different file names.
    if (!writeAll(root / "qrv_prog7" / tool_version / filename, *bytes))
      return fail("cannot write below " + out_dir);
    tool_dict[tool_version][os] = fileEntry(filename, *bytes);
  }

  std::map<std::string, Component> se;
  Component bootloader, programmer;
  for (const std::string& path : packages) {
    const auto bytes = readAll(path);
    if (!bytes) return fail("cannot read " + path);
    const qrv::DecodeResult d = QRVProgSign::decoder(*bytes);
    if (!d.ok()) return fail(path + ": " + d.error_str);
    const auto& h = d.header;
    // The version comes from the package header, so renaming a package file does not change where
    // it is published.
    const std::string version = qrv::func_argparse_update_version_int_to_str(h.version_app);
    const std::string filename = fs::path(path).filename().string();
    const Json entry = fileEntry(filename, *bytes);
    fs::path target;
    Component* component = nullptr;
    if (h.type == QRVProgSign::PKQRV_TYPE_SE) {
      const auto se_name = QRVProgSign::_get_se_name(h.family);
      if (!se_name) return fail(path + ": the package's family has no SE");
      // Creates the SE's entry on its first package. The pointer stays valid while more are added,
      // because std::map does not move its elements.
      component = &se[*se_name];
      component->dict[version] = entry;
      target = root / "se" / *se_name / version / filename;
    } else if (h.type == QRVProgSign::PKQRV_TYPE_BOOT_PROGBOARD ||
               h.type == QRVProgSign::PKQRV_TYPE_PROGBOARD) {
      const bool boot = h.type == QRVProgSign::PKQRV_TYPE_BOOT_PROGBOARD;
      // Bootloaders are filed by chip family, programmer applications by single chip.
      const std::string& name = boot ? h.family_name : h.chip_name;
      if (name == QRVProgSign::PKQRV_UNKNOWN_NAME)
        return fail(path + ": the package names no known family or chip");
      component = boot ? &bootloader : &programmer;
      component->dict[version][name] = entry;
      target = root / (boot ? "bootloader" : "programmer") / version / name / filename;
    } else {
      return fail(path + ": a package of type " + h.type_name + " has no place in an update");
    }
    component->newest = std::max(component->newest, h.version_app);
    if (!writeAll(target, *bytes)) return fail("cannot write below " + out_dir);
  }
  // Can only be decided once all packages are sorted in; the files copied up to here stay in the
  // folder, but no new profile is written.
  if (se.empty() || bootloader.dict.empty() || programmer.dict.empty())
    return fail("an update tree needs at least one SE, BOOT PROG and PROGBOARD package");

  // Each component's changelog, from the given file or a one-line default.
  auto changelog = [&](const std::string& component, const fs::path& folder,
                       const std::string& version) -> bool {
    // This default is replaced as a whole when a file was given for the component; a file that
    // cannot be read is a failure and does not fall back to it.
    std::string text = "Version " + version + "\n";
    if (auto it = changelogs.find(component); it != changelogs.end()) {
      const auto bytes = readAll(it->second);
      if (!bytes) return false;
      text.assign(bytes->begin(), bytes->end());
    }
    return writeText(folder / kChangelogName, text);
  };
  auto head = [](const std::string& version, Json dict) {
    return Json{{"version", version}, {"changelog", kChangelogName}, {"dict", std::move(dict)}};
  };

  Json profile = Json::object();
  profile["qrv_prog7"] = head(tool_version, tool_dict);
  if (!changelog("qrv_prog7", root / "qrv_prog7", tool_version))
    return fail("cannot write the changelogs");
  Json se_json = Json::object();
  for (auto& [name, c] : se) {
    // Each SE has its own newest version, independent of the others.
    const std::string version = qrv::func_argparse_update_version_int_to_str(c.newest);
    se_json[name] = head(version, c.dict);
    // The single "se" changelog is looked up for every SE and written into each one's folder.
    if (!changelog("se", root / "se" / name, version)) return fail("cannot write the changelogs");
  }
  profile["se"] = se_json;
  for (auto [name, c] : {std::pair<const char*, Component*>{"bootloader", &bootloader},
                         std::pair<const char*, Component*>{"programmer", &programmer}}) {
    const std::string version = qrv::func_argparse_update_version_int_to_str(c->newest);
    profile[name] = head(version, c->dict);
    if (!changelog(name, root / name, version)) return fail("cannot write the changelogs");
  }

  const fs::path profile_path = root / "profile.json";
  // The profile comes after all the files it lists, and its signature after the profile, since
  // signProfile reads the file back.
  if (!writeText(profile_path, profile.dump(2) + "\n") || !signProfile(key.get(), profile_path))
    return fail("cannot write and sign " + profile_path.string());
  std::cout << profile_path.string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "keygen") return keygen(args);
  if (command == "build") return build(args);
  if (command == "sign") return sign(args);
  return usage();
}
