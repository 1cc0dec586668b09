// Signing of firmware images, SE images and key pairs; reading key profiles
// and token files; extraction of packages back into files.

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>

#include "console/Format.h"
#include "console/QRVProgMessageLanguage.h"
#include "packages/FirmwareImage.h"
#include "packages/QRVProgSign.h"
#include "packages/SafeFile.h"
#include "packages/SignFailure.h"

namespace qrv {

namespace fs = std::filesystem;

namespace {

using L = QRVProgMessageLanguage;
using S = QRVProgSign;

// Moves data between files on disk and packages. Signing checks the options, profile and chip,
// collects the image and its details in one PackageMetadata, and hands that to _append_header. A
// path ending in .key goes through the key pair reader; other files are loaded, given a base
// address and identified from their bytes by _extract_FW. Extraction runs _decoder first, then
// picks the output form from the package type and the stored name. Failures come back as results
// carrying a message.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Returns the text unchanged when the pattern is absent, and callers rely on that: "a_encrypt.key"
// becomes "a_sign.key-tokens.txt", while "dev.key" maps to itself and so stands for a pair kept in
// one file.
std::string replaceFirst(std::string s, std::string_view what, std::string_view with) {
  auto pos = s.find(what);
  if (pos != std::string::npos) s.replace(pos, what.size(), with);
  return s;
}

std::string_view trimBlanks(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Keeps valid UTF-8 sequences and drops every byte that is not part of one.
std::string dropInvalidUtf8(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::uint8_t b = bytes[i];
    // The high bits of the lead byte give the sequence length: 0xE2 >> 4 is 14, so three bytes are
    // expected. A continuation byte in lead position matches no case and gets 0.
    std::size_t len = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
    // A sequence cut off by the end of the input fails here, and the loop below then reads nothing
    // past the buffer.
    bool ok = len > 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (bytes[i + k] & 0xC0) == 0x80;
    if (ok) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
      i += len;
    } else {
      // Skip one byte only, so that text right after a broken lead byte survives: C3 41 loses C3
      // and keeps "A".
      ++i;
    }
  }
  return out;
}

std::optional<ProductId> productIdAt(ByteView image, std::size_t off) {
  ProductId id{};
  for (std::size_t i = 0; i < id.size(); ++i)
    id[i] = static_cast<std::uint8_t>(readLe(image, off + i, 1));
  return id;
}

}  // namespace

// Reads a JSON object whose "key" and "iv" are hex strings. An unreadable file, bad JSON, a
// missing field and a wrong length all give the same empty result, so callers can only report that
// parsing failed.
std::optional<PkqrvProfile> QRVProgSign::_parse_json_profile(const std::string& path) {
  auto bytes = readFileBytes(path, MAX_KEY_FILE_SIZE);
  if (!bytes) return std::nullopt;
  // With exceptions switched off, malformed JSON yields a discarded value, which the next line
  // must test before anything is looked up.
  auto j = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto key_it = j.find("key");
  auto iv_it = j.find("iv");
  if (key_it == j.end() || iv_it == j.end() || !key_it->is_string() || !iv_it->is_string())
    return std::nullopt;
  auto key = parseHexBytes(key_it->get<std::string>());
  auto iv = parseHexBytes(iv_it->get<std::string>());
  // The copies below write into fixed arrays of 32 and 16 bytes, so the lengths have to match
  // exactly before they run.
  if (!key || !iv || key->size() != 32 || iv->size() != 16) return std::nullopt;
  PkqrvProfile p;
  std::copy(key->begin(), key->end(), p.key.begin());
  std::copy(iv->begin(), iv->end(), p.iv.begin());
  return p;
}

// Collects "name : value" lines into a map. Blank lines, lines starting with # and lines without
// exactly one colon are skipped silently, so a damaged line shows up later as a missing token.
SiTokenMap QRVProgSign::parseSiTokenText(ByteView bytes) {
  SiTokenMap tokens;
  std::string text = dropInvalidUtf8(bytes);
  // The views made from here on point into text, which must stay unchanged until the loop ends.
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = trimBlanks(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t colon = line.find(':');
    // A second colon disqualifies the line: "a:b" is taken, "a:b:c" is ignored.
    if (colon == std::string_view::npos || line.find(':', colon + 1) != std::string_view::npos)
      continue;
    // Both parts are copied into strings because the views die with text. A repeated name
    // overwrites the earlier value.
    tokens[std::string(trimBlanks(line.substr(0, colon)))] =
        std::string(trimBlanks(line.substr(colon + 1)));
  }
  return tokens;
}

// An empty result means the file could not be read; a readable file without tokens gives an empty
// map.
std::optional<SiTokenMap> QRVProgSign::qrv_loadSiTokenFile(const std::string& path) {
  auto bytes = readFileBytes(path, MAX_KEY_FILE_SIZE);
  if (!bytes) return std::nullopt;
  return parseSiTokenText(*bytes);
}

// Loads the encryption key and the signing key halves from two files, of which the caller names
// only the first.
KeyPairResult QRVProgSign::parseKeyPare(const std::string& encrypt_key_path) {
  std::error_code ec;
  if (!fs::is_regular_file(encrypt_key_path, ec))
    return fail<KeyPairResult>(
        strprintf(L::STRING_ERROR_FILE_FAILED_EXISTS, encrypt_key_path.c_str()));
  // A path without "_encrypt.key" yields itself, so both token sets are then read from the same
  // file.
  const std::string token_path =
      replaceFirst(encrypt_key_path, "_encrypt.key", "_sign.key-tokens.txt");
  if (!fs::is_regular_file(token_path, ec))
    return fail<KeyPairResult>(strprintf(L::STRING_ERROR_FILE_FAILED_EXISTS, token_path.c_str()));

  auto key_bytes = readFileBytes(encrypt_key_path, MAX_KEY_FILE_SIZE);
  auto token_bytes = readFileBytes(token_path, MAX_KEY_FILE_SIZE);
  if (!key_bytes || !token_bytes) return fail<KeyPairResult>(L::ARGS_CMD_SIGN_KEY_PARSE);
  SiTokenMap key_tokens = parseSiTokenText(*key_bytes);
  SiTokenMap sign_tokens = parseSiTokenText(*token_bytes);
  auto hexToken = [](const SiTokenMap& m, const char* name) -> std::optional<Bytes> {
    auto it = m.find(name);
    if (it == m.end()) return std::nullopt;
    return parseHexBytes(it->second);
  };
  auto key = hexToken(key_tokens, TOKEN_MFG_SECURE_BOOTLOADER_KEY);
  auto x = hexToken(sign_tokens, MFG_SIGNED_BOOTLOADER_KEY_X);
  auto y = hexToken(sign_tokens, MFG_SIGNED_BOOTLOADER_KEY_Y);
  // The key image built in sign has fixed offsets, so lengths are settled here: 16 bytes of
  // encryption key, and 64 for x and y together.
  if (!key || !x || !y || key->size() != 16 || x->size() + y->size() != 64)
    return fail<KeyPairResult>(L::ARGS_CMD_SIGN_KEY_PARSE);

  KeyPairResult r;
  r.token_encrypt_list = std::move(*key);
  r.token_sign_list = std::move(*x);
  r.token_sign_list.insert(r.token_sign_list.end(), y->begin(), y->end());
  // The digest covers the raw bytes of the key file followed by those of the token file. For a
  // pair kept in one file, its bytes are therefore counted twice.
  Bytes both = *key_bytes;
  both.insert(both.end(), token_bytes->begin(), token_bytes->end());
  r.file_md5 = md5Of(both);
  return r;
}

// Identifies an image by marker values, trying the fixed word at offset 0, then the two-stage
// bootloader pointers, then the structure reached through the pointer at 52. The first match
// decides, so the order of the tests is part of the result. Pointers are absolute addresses, which
// is why the right base address is needed.
std::optional<FirmwareId> QRVProgSign::_extract_FW(ByteView image, std::uint32_t base_addr) {
  const std::size_t size = image.size();
  if (size < MINIMAL_FW_SIZE) return std::nullopt;
  auto word = [&](std::uint64_t off) { return readLe32(image, static_cast<std::size_t>(off)); };
  // Offset of a pointer read from the image, or no result outside the image.
  auto pointee = [&](std::uint64_t off) -> std::optional<std::uint64_t> {
    std::uint32_t p = word(off);
    // Testing p against the base first keeps the unsigned subtraction from wrapping. With base
    // 0x8000 and size 0x1000, pointer 0x8034 gives offset 0x34, while 0x9000 lies just outside and
    // gives nothing.
    if (p < base_addr || p - base_addr >= size) return std::nullopt;
    return p - base_addr;
  };

  // This test follows no pointer, so it works whatever base address was passed in.
  if (word(0) == 0x5EA617EB) return FirmwareId{PKQRV_TYPE_SE, word(12), std::nullopt};

  auto first_stage = pointee(40);
  // The size test guards the read at offset 2088 in the next step.
  if (first_stage && word(*first_stage) == 0xB00710AD && size > 4096) {
    auto main_stage = pointee(2088);
    if (main_stage && word(*main_stage) == 0x5ECDB007)
      return FirmwareId{PKQRV_TYPE_BOOTLOADER, word(*main_stage + 8), std::nullopt};
  }

  auto p = pointee(52);
  // A pointer to the very start of the image counts as no structure at all.
  if (!p || *p == 0) return std::nullopt;
  const std::uint64_t P = *p;
  auto bytesAt = [&](std::uint64_t off, std::initializer_list<std::uint8_t> expect) {
    std::size_t i = 0;
    for (std::uint8_t b : expect)
      if (readLe(image, static_cast<std::size_t>(off + i++), 1) != b) return false;
    return true;
  };
  // The furthest read in this group is the word at P + 20, which ends at P + 23.
  if (size > P + 24) {
    if (bytesAt(P, {0x26, 0x4B, 0x04, 0xEC, 0x5E, 0x0D, 0x6D, 0x60}))
      return FirmwareId{PKQRV_TYPE_PROGBOARD, word(P + 12), std::nullopt};
    if (bytesAt(P, {0x28, 0x41, 0x59, 0x44, 0x82, 0x19, 0x7B, 0x19}))
      return FirmwareId{PKQRV_TYPE_RAMBOOT, word(P + 12), std::nullopt};
    if (bytesAt(P, {0x71, 0x4C, 0x1F, 0x2B, 0xFE, 0xA3, 0x65, 0x70}))
      return FirmwareId{PKQRV_TYPE_EXTENSION, word(P + 12), std::nullopt};
    // Unlike the cases above, the package type is taken from the image itself, at P + 17.
    if (bytesAt(P, {0x4A, 0x44, 0xB8, 0xA1, 0x86, 0xA7, 0xA1, 0xFF}) &&
        bytesAt(P + 8, {0x81, 0xA5, 0xE0, 0xE2, 0x76, 0x71, 0xB4, 0x82}) && image[P + 16] == 1)
      return FirmwareId{image[P + 17], word(P + 20), std::nullopt};
  }
  if (size > P + 60) {
    static constexpr std::uint8_t kAppMagic[16] = {0x13, 0xB7, 0x79, 0xFA, 0xC9, 0x25, 0xDD, 0xB7,
                                                   0xAD, 0xF3, 0xCF, 0xE0, 0xF1, 0xB6, 0x14, 0xB8};
    // When the marker sits where the pointer leads, the application type stored at P + 28 decides
    // how the image is classed.
    if (std::equal(std::begin(kAppMagic), std::end(kAppMagic), image.begin() + P)) {
      std::uint32_t app_type = word(P + 28);
      std::uint32_t version = word(P + 32);
      if (app_type == 64) return FirmwareId{PKQRV_TYPE_BOOTLOADER, version, std::nullopt};
      if (app_type == 1 || app_type == 2 || app_type == 3 || app_type == 32 || app_type == 128)
        return FirmwareId{PKQRV_TYPE_APP, version, productIdAt(image, P + 40)};
      // An unlisted application type ends the lookup here; it does not fall through to the search
      // below.
      return std::nullopt;
    }
    // The pointer at 52 may lead to something else, so the whole image is searched for the marker.
    // The first hit is taken as an application without looking at its stored application type.
    auto it = std::search(image.begin(), image.end(), std::begin(kAppMagic), std::end(kAppMagic));
    if (it != image.end()) {
      std::size_t F = static_cast<std::size_t>(it - image.begin());
      return FirmwareId{PKQRV_TYPE_APP, word(F + 32), productIdAt(image, F + 40)};
    }
  }
  return std::nullopt;
}

// Options are checked before the input file is opened, so a wrong flag, profile or chip name is
// reported without reading the image. Each branch below must fill in the image, type and file
// digest before the shared limits and _append_header.
BuildResult QRVProgSign::sign(const std::string& filename,
                              const std::vector<std::string>& obj_names,
                              const std::optional<std::string>& profile_path,
                              const std::string& chip_name, std::optional<std::uint32_t> base_addr,
                              std::uint32_t se_version) {
  auto obj = _obj_parse(obj_names);
  if (!obj) {
    std::string list;
    for (const auto& d : objDescriptions()) list += d;
    return fail<BuildResult>(
        strprintf(L::ARGS_CMD_SIGN_OBJ_INVALID_ARG, list.c_str(), "--pkqrvObj"));
  }

  std::error_code ec;
  std::optional<PkqrvProfile> profile;
  // A profile is needed only when the encryption bit is set; without that bit a given path is not
  // even opened.
  if (*obj & PKQRV_OBJ_FORMAT_AES_CTR) {
    if (!profile_path) return fail<BuildResult>(L::STRING_ERROR_FILE_PROFILE_NONE);
    if (!fs::is_regular_file(*profile_path, ec))
      return fail<BuildResult>(
          strprintf(L::STRING_ERROR_FILE_FAILED_EXISTS, profile_path->c_str()));
    profile = _parse_json_profile(*profile_path);
    if (!profile)
      return fail<BuildResult>(strprintf(L::STRING_ERROR_FILE_FAILED_PARSE, profile_path->c_str()));
  }

  auto cf = _get_chip_family_str_to_int(chip_name);
  if (!cf) return fail<BuildResult>(strprintf(L::STRING_ERROR_CHIP_DECODE_STR, chip_name.c_str()));

  if (!fs::is_regular_file(filename, ec))
    return fail<BuildResult>(strprintf(L::STRING_ERROR_FILE_FAILED_EXISTS, filename.c_str()));

  PackageMetadata md;
  md.obj = *obj;
  md.filename = fs::path(filename).filename().string();
  md.chip = cf->chip;
  md.family = cf->family;
  md.se_version = se_version;
  md.profile = profile;

  if (endsWith(filename, ".key")) {
    KeyPairResult keys = parseKeyPare(filename);
    if (!keys.ok()) return fail<BuildResult>(keys.error_str);
    Bytes& img = md.image;
    // Builds an 88-byte image: 2 fill bytes, the key at 2 to 17, 4 fill bytes, the signing halves
    // at 22 to 85, 2 fill bytes. extract cuts the parts out at these same offsets, so both places
    // must change together.
    img = {0xFF, 0xFF};
    img.insert(img.end(), keys.token_encrypt_list.begin(), keys.token_encrypt_list.end());
    img.insert(img.end(), 4, 0xFF);
    img.insert(img.end(), keys.token_sign_list.begin(), keys.token_sign_list.end());
    img.insert(img.end(), 2, 0xFF);
    md.type = PKQRV_TYPE_KEY;
    md.file_md5 = keys.file_md5;
  } else {
    std::string ext = fs::path(filename).extension().string();
    // Text formats spend at least two characters on each data byte, so they get a size limit of
    // their own. The comparison is case-sensitive: ".HEX" ends in the extension error below.
    const bool text_image = ext == ".hex" || ext == ".s37";
    auto file =
        readFileBytes(filename, text_image ? MAX_IMAGE_TEXT_FILE_SIZE : MAX_BINARY_FILE_SIZE);
    if (!file)
      return fail<BuildResult>(strprintf(L::STRING_ERROR_FILE_FAILED_OPEN, filename.c_str()));
    // The digest is taken over the file as stored, before text records are turned into bytes.
    md.file_md5 = md5Of(*file);
    if (text_image) {
      std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
      ImageReadResult read = readFirmwareText(text);
      if (read.error == ImageReadError::UnknownFormat)
        return fail<BuildResult>(strprintf(L::STRING_ERROR_FILE_BAD, filename.c_str()));
      if (read.error != ImageReadError::None)
        return fail<BuildResult>(strprintf(L::STRING_ERROR_FILE_FAILED_OPEN, filename.c_str()));
      // Images that cannot fit are refused before memory is laid out for them.
      FlattenResult flat = flattenImage(read.image, true, MAX_FW_SIZE);
      if (flat.error == FlattenError::TooLarge)
        return fail<BuildResult>(strprintf(L::ARGS_CMD_SIGN_FILE_TOO_LARGE, filename.c_str()));
      if (flat.error != FlattenError::None)
        return fail<BuildResult>(strprintf(L::STRING_ERROR_FILE_FAILED_OPEN, filename.c_str()));
      md.image = std::move(flat.image.data);
      md.base_addr = flat.image.base;
    } else if (ext == ".seu") {
      md.image = std::move(*file);
      md.base_addr = 0;
    } else if (ext == ".bin") {
      // Raw bytes placed at the address the caller names.
      if (!base_addr) return fail<BuildResult>(L::ARGS_CMD_SIGN_BASE_ADDR_NOT);
      md.image = std::move(*file);
      md.base_addr = *base_addr;
    } else {
      return fail<BuildResult>(strprintf(L::STRING_ERROR_FILE_EXT, ext.c_str()));
    }
    // The base address must be set by now, because pointers in the image are resolved against it.
    auto id = _extract_FW(md.image, md.base_addr);
    if (!id)
      return fail<BuildResult>(
          strprintf(L::ARGS_CMD_SIGN_NOT_FIND_VERSION_TYPE_APP, filename.c_str()));
    md.type = id->type;
    md.version_app = id->version;
    md.productId = id->productId;
  }

  // Raw, .seu and key images did not pass through flattenImage, so the limit is applied here for
  // every route. An image of exactly MAX_FW_SIZE bytes is refused as well.
  if (md.image.size() >= MAX_FW_SIZE)
    return fail<BuildResult>(strprintf(L::ARGS_CMD_SIGN_FILE_TOO_LARGE, filename.c_str()));
  // The image must end inside the 32-bit address space: a tail past it would
  // come back out at address 0.
  if (md.base_addr + static_cast<std::uint64_t>(md.image.size()) > ADDRESS_SPACE_END)
    return fail<BuildResult>(strprintf(L::ARGS_CMD_SIGN_FILE_TOO_LARGE, filename.c_str()));
  return _append_header(md);
}

// Reduces a name stored in a package to a single file name in the output directory. For
// "C:\x\a.hex" the separator cut leaves "a.hex"; for "C:a.hex" there is no separator and the colon
// cut does the work.
std::string QRVProgSign::safeOutputName(std::string_view name, std::string_view fallback) {
  // Only the last component of either separator kind survives.
  std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  // A drive prefix such as "C:" would make the name absolute on Windows.
  std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  std::string out;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
  // A name such as "dir/" has nothing left at this point, and the dot names mean directories, so
  // the caller's fallback is used.
  if (out.empty() || out == "." || out == "..") return std::string(fallback);
  return out;
}

// Decodes with the extract flag set, which makes _decoder decrypt and unpack, then writes one
// file, or two for a key pair.
ExtractResult QRVProgSign::extract(ByteView data, const std::optional<std::string>& profile_path,
                                   const std::string& output_dir, const std::string& input_path) {
  ExtractRequest req{true, profile_path};
  DecodeResult d = _decoder(data, req);
  if (!d.ok()) return fail<ExtractResult>(d.error_str);
  const PackageHeaderInfo& h = d.header;
  // The envelope keeps the full original name, whereas the header has room for a shortened one
  // only. A package without an envelope has no name here, and the fallbacks apply.
  const auto& section_name = d.envelope.filename_full_original;

  ExtractResult r;
  // Failures are recorded in r, so callers can simply return it. A path is listed only after its
  // write succeeded, so after a failed second write the list still names the first file.
  auto write = [&](const std::string& name, ByteView bytes, mode_t mode = FILE_MODE_PUBLIC) {
    std::string path = (fs::path(output_dir) / name).string();
    if (!writeFileAtomic(path, bytes, mode, {input_path}).ok()) {
      r.error = ERROR_INVALID;
      r.error_str = strprintf(L::STRING_ERROR_FILE_FAILED_WRITE, path.c_str());
      return false;
    }
    r.extract_filename_list.push_back(path);
    return true;
  };

  if (h.type == PKQRV_TYPE_KEY) {
    // The fixed cuts below need a complete key image.
    if (h.bin_data.size() < KEY_IMAGE_SIZE) return fail<ExtractResult>(L::STRING_ERROR_DECODE_DATA);
    ByteView img(h.bin_data);
    // Offset 2 skips the leading fill; 22 is 2 + 16 + 4, and the second signing half starts 32
    // bytes later.
    std::string key_text = gblKeyEncryptText(img.subspan(2, 16));
    std::string token_text = gblSignTokenText(img.subspan(22, 32), img.subspan(54, 32));
    std::string key_name = safeOutputName(section_name.value_or(""), "key_encrypt.key");
    std::string token_name = replaceFirst(key_name, "_encrypt.key", "_sign.key-tokens.txt");
    if (token_name == key_name) {
      // One file then holds the key line and the token lines, which the key
      // pair reader takes as a one-file pair.
      std::string both = key_text + "\n" + token_text;
      write(key_name, view(both), FILE_MODE_SECRET);
      return r;
    }
    // The token file is attempted only once the key file is in place.
    if (!write(key_name, view(key_text), FILE_MODE_SECRET)) return r;
    write(token_name, view(token_text), FILE_MODE_SECRET);
    return r;
  }
  if (h.type == PKQRV_TYPE_SE) {
    write(safeOutputName(section_name.value_or(""), "output.seu"), h.bin_data);
    return r;
  }
  // The suffix of this name selects the output format below. Names with neither .s37 nor .bin,
  // whatever their extension, receive Intel HEX text.
  std::string name = safeOutputName(section_name.value_or(""), "output.hex");
  if (h.base_addr + static_cast<std::uint64_t>(h.bin_data.size()) > ADDRESS_SPACE_END)
    return fail<ExtractResult>(L::STRING_ERROR_DECODE_DATA);
  std::string text;
  if (endsWith(name, ".s37")) {
    // Record formats carry the base address in the text itself; the raw form below does not keep
    // it.
    text = writeSRecord(h.base_addr, h.bin_data);
  } else if (endsWith(name, ".bin")) {
    // An image signed from raw bytes goes back out as raw bytes.
    write(name, h.bin_data);
    return r;
  } else {
    text = writeIntelHex(h.base_addr, h.bin_data);
  }
  write(name, view(text));
  return r;
}

}  // namespace qrv
