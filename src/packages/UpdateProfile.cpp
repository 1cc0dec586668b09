/*
 * Checks the signature of an update profile and reads the profile into plain structures. A caller
 * turns the signature text into bytes, loads the key, verifies the profile's bytes and only then
 * parses them. Parsing runs twice over the same bytes: a first pass measures the nesting without
 * storing anything, a second builds the tree from which the component readers copy. Those readers
 * share readHead and pass a failure upwards as an empty optional, so one bad member rejects the
 * whole profile.
 */
#include "packages/UpdateProfile.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace qrv {

namespace {

using nlohmann::json;

// Decimal digits of one version field: enough for any byte value written
// with leading zeros, never enough to overflow.
constexpr std::size_t kMaxFieldDigits = 9;

// A string member of at most UPDATE_PROFILE_MAX_NAME bytes.
std::optional<std::string> shortText(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const std::string& s = it->get_ref<const std::string&>();
  if (s.size() > UPDATE_PROFILE_MAX_NAME) return std::nullopt;
  return s;
}

// The file name must be a safe segment, but the checksum is only bounded in length: its form is
// not looked at here.
std::optional<UpdateFile> readFile(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto filename = shortText(entry, "filename");
  auto checksum = shortText(entry, "checksum");
  if (!filename || !checksum || !isSafeUpdateSegment(*filename)) return std::nullopt;
  return UpdateFile{std::move(*filename), std::move(*checksum)};
}

// "version" and "changelog" of a component; the version's "dict" entry (or
// nullptr when the dict does not list it).
struct ComponentHead {
  std::string version;
  std::uint32_t number = 0;
  std::string changelog;
  // Points into the parsed tree and owns nothing, so the tree must outlive this head.
  const json* newest = nullptr;
};

std::optional<ComponentHead> readHead(const json& component) {
  if (!component.is_object()) return std::nullopt;
  ComponentHead head;
  auto version = shortText(component, "version");
  auto changelog = shortText(component, "changelog");
  if (!version || !changelog || !isSafeUpdateSegment(*changelog)) return std::nullopt;
  const auto number = func_argparse_update_version_str_to_int(*version);
  if (!number) return std::nullopt;
  const auto dict = component.find("dict");
  if (dict == component.end() || !dict->is_object()) return std::nullopt;
  const auto newest = dict->find(*version);
  if (newest != dict->end()) head.newest = &*newest;
  head.version = std::move(*version);
  head.number = *number;
  head.changelog = std::move(*changelog);
  return head;
}

// A version that the dict does not list leaves the files empty and still succeeds, whereas a
// listed version with one unreadable file fails the component.
std::optional<UpdateComponent> readComponent(const json& root, const char* name) {
  const auto it = root.find(name);
  if (it == root.end()) return std::nullopt;
  auto head = readHead(*it);
  if (!head) return std::nullopt;
  UpdateComponent c{std::move(head->version), head->number, std::move(head->changelog), {}};
  if (head->newest) {
    if (!head->newest->is_object()) return std::nullopt;
    for (const auto& [key, entry] : head->newest->items()) {
      auto file = readFile(entry);
      if (!file) return std::nullopt;
      c.files.emplace(key, std::move(*file));
    }
  }
  return c;
}

// Follows the JSON grammar without building anything: it keeps the depth
// and the deepest nesting seen (the parser itself keeps one bit per open
// container and the text of the tokens it is reading).
class JsonShape final : public nlohmann::json_sax<json> {
 public:
  int deepest() const { return deepest_; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  // Returning false makes sax_parse report failure, which jsonDepth turns into an empty result.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool open() {
    // The depth is raised before it is compared, so the outermost container counts as one: [[1]]
    // gives 2.
    deepest_ = std::max(deepest_, ++depth_);
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  int deepest_ = 0;
};

// The deepest nesting of objects and arrays in a JSON document (0 for a
// plain value); none when the bytes are not one JSON document.
std::optional<int> jsonDepth(ByteView bytes) {
  JsonShape shape;
  if (!json::sax_parse(bytes.begin(), bytes.end(), &shape)) return std::nullopt;
  return shape.deepest();
}

std::optional<std::map<std::string, UpdateSeComponent>> readSe(const json& root) {
  const auto it = root.find("se");
  if (it == root.end() || !it->is_object()) return std::nullopt;
  std::map<std::string, UpdateSeComponent> se;
  for (const auto& [name, component] : it->items()) {
    auto head = readHead(component);
    if (!head) return std::nullopt;
    UpdateSeComponent c{std::move(head->version), head->number, std::move(head->changelog), {}};
    if (head->newest) {
      // Here the dict entry is itself the file object, not a map of files as in readComponent.
      c.file = readFile(*head->newest);
      if (!c.file) return std::nullopt;
    }
    se.emplace(name, std::move(c));
  }
  return se;
}

}  // namespace

std::optional<std::uint32_t> func_argparse_update_version_str_to_int(std::string_view text) {
  std::uint32_t number = 0;
  int fields = 0;
  std::size_t pos = 0;
  while (fields < 4) {
    std::size_t digits = 0;
    std::uint32_t field = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Nine digits reach at most 999999999, which fits in 32 bits; a tenth could wrap the field.
      if (++digits > kMaxFieldDigits) return std::nullopt;
      field = field * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    number = number << 8 | (field & 0xFF);
    ++fields;
    if (fields < 4) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
  }
  // The loop asks for a dot after the first three fields only, so a trailing dot or a fifth field
  // is left over and refused here.
  if (pos != text.size()) return std::nullopt;
  return number;
}

std::string func_argparse_update_version_int_to_str(std::uint32_t version) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%02u.%02u", version >> 24 & 0xFF, version >> 16 & 0xFF,
                version >> 8 & 0xFF, version & 0xFF);
  return buf;
}

bool isSafeUpdateSegment(std::string_view name) {
  if (name.empty() || name.size() > UPDATE_PROFILE_MAX_NAME || name == "." || name == "..")
    return false;
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters;
    // the cast lets UTF-8 names through.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool isJsonDocument(ByteView bytes) {
  return jsonDepth(bytes).has_value();
}

UpdateProfileResult parseUpdateProfile(ByteView bytes) {
  UpdateProfileResult r;
  const std::optional<int> depth = jsonDepth(bytes);
  if (!depth) {
    r.error = UpdateProfileError::NotJson;
    return r;
  }
  // Set ahead of the checks, so that each early return below reports Malformed; only the complete
  // profile resets it.
  r.error = UpdateProfileError::Malformed;
  if (*depth > UPDATE_PROFILE_MAX_DEPTH) return r;
  // With exceptions turned off, a failed parse yields a discarded value, which the object test
  // below refuses.
  const json root = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!root.is_object()) return r;
  auto tool = readComponent(root, "qrv_prog7");
  auto se = readSe(root);
  auto bootloader = readComponent(root, "bootloader");
  auto programmer = readComponent(root, "programmer");
  if (!tool || !se || !bootloader || !programmer) return r;
  r.profile = UpdateProfile{std::move(*tool), std::move(*se), std::move(*bootloader),
                            std::move(*programmer)};
  r.error = UpdateProfileError::None;
  return r;
}

std::optional<Bytes> parseUpdateSignature(ByteView text) {
  // Far more than any spacing of 132 bytes needs.
  constexpr std::size_t kMaxText = 4096;
  if (text.size() > kMaxText) return std::nullopt;
  const std::string_view s(reinterpret_cast<const char*>(text.data()), text.size());
  auto bytes = parseHexBytes(s);
  // Text holding no digits is refused too. The length is not compared with UPDATE_SIGNATURE_SIZE
  // until verifyUpdateSignature.
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

void UpdateKeyDeleter::operator()(evp_pkey_st* key) const {
  EVP_PKEY_free(key);
}

UpdateKey loadUpdateKey(std::string_view pem) {
  // A PEM public key of P-521 is a few hundred bytes.
  constexpr std::size_t kMaxPem = 16 * 1024;
  if (pem.empty() || pem.size() > kMaxPem) return {};
  // The BIO reads the caller's memory without copying it, so the text must stay alive until the
  // key is read. The size limit above also keeps the cast to int in range.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return {};
  UpdateKey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return {};
  char group[64] = {};
  std::size_t len = 0;
  if (!EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                      &len))
    return {};
  if (std::string_view(group, len) != SN_secp521r1) return {};
  return key;
}

// OpenSSL verifies ECDSA signatures in DER form, so the raw halves of 66 bytes each are first made
// into r and s and then encoded again.
bool verifyUpdateSignature(const UpdateKey& key, ByteView message, ByteView signature) {
  if (!key || signature.size() != UPDATE_SIGNATURE_SIZE) return false;
  constexpr int half = static_cast<int>(UPDATE_SIGNATURE_SIZE / 2);
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), &ECDSA_SIG_free);
  BIGNUM* r = BN_bin2bn(signature.data(), half, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + half, half, nullptr);
  // On success the signature object takes over r and s, so they must not be freed afterwards. On
  // failure they still belong to this function, and BN_free accepts null.
  if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  // A null pointer makes i2d_ECDSA_SIG allocate the buffer itself, which der_owner then releases.
  unsigned char* der = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_len <= 0) return false;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> der_owner(
      der, [](unsigned char* p) { OPENSSL_free(p); });
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return false;
  // The result is 1 for a match, but 0 or a negative number otherwise, so a plain truth test would
  // accept errors.
  return EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(der_len), message.data(),
                          message.size()) == 1;
}

std::string sha256Hex(ByteView data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty text means that the digest failed; a successful one gives 64 digits.
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  static const char* const digits = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 0x0F]);
  }
  return hex;
}

}  // namespace qrv
