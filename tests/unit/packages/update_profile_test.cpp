// The update profile readers: version numbers, path segments, the profile's
// members, the signature text and the ECDSA P-521 verification.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include "packages/UpdateProfile.h"

namespace qrv {
namespace {

// Text to number puts one field in each byte, the first field highest, and yields no value for
// text that does not have exactly four plain numbers.
TEST(UpdateVersion, TextAndNumberConvertBothWays) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> number;
  };
  const Case cases[] = {
      {"01.02.03.04", 0x01020304}, {"00.00.10.00", 0x00000A00}, {"1.2.3.4", 0x01020304},
      {"256.1.2.300", 0x0001022C},  // each field modulo 256
      {"1.2.3", std::nullopt},     {"1.2.3.4.5", std::nullopt}, {"1..2.3", std::nullopt},
      {"a.b.c.d", std::nullopt},   {" 1.2.3.4", std::nullopt},  {"1.2.3.4 ", std::nullopt},
      {"-1.2.3.4", std::nullopt},  {"", std::nullopt},          {"9999999999.0.0.0", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(func_argparse_update_version_str_to_int(c.text), c.number) << c.text;
  // Each byte is printed in decimal with at least two digits, so 4 becomes "04" while 0xFF takes
  // three digits and 0x63 becomes "99".
  EXPECT_EQ(func_argparse_update_version_int_to_str(0x01020304), "01.02.03.04");
  EXPECT_EQ(func_argparse_update_version_int_to_str(0xFF000A63), "255.00.10.99");
}

// A segment is a single path part. Separators of both kinds, control characters and the two
// special folder names are refused, but dots within a longer name are not.
TEST(UpdateSegment, OnlyPlainNamesStayInTheFolder) {
  for (const char* ok : {"app.pkqrv", "SERIES2 C4", "00.00.20.07", "..x", "a..b"})
    EXPECT_TRUE(isSafeUpdateSegment(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/abs", "a\\b", "a\nb"})
    EXPECT_FALSE(isSafeUpdateSegment(bad)) << bad;
  // One character over the limit is refused even though every character is allowed.
  EXPECT_FALSE(isSafeUpdateSegment(std::string(UPDATE_PROFILE_MAX_NAME + 1, 'a')));
}

// The tests below edit this text by searching for exact pieces of it, so spacing and wording
// matter. The older tool entry holds a string where an object belongs, which would be an error if
// it were read, and "SERIES2 C1" names a version that its dict does not list.
const char* const kProfile = R"({
  "qrv_prog7": {"version": "00.00.10.00", "changelog": "changelog.txt",
                "dict": {"00.00.10.00": {"Linux": {"filename": "qrv", "checksum": "ab"}},
                         "00.00.09.00": {"Linux": "old entries are not read"}}},
  "se": {"SERIES2 C4": {"version": "00.02.04.04", "changelog": "c.txt",
                        "dict": {"00.02.04.04": {"filename": "se.pkqrv", "checksum": "cd"}}},
         "SERIES2 C1": {"version": "00.02.00.00", "changelog": "c.txt", "dict": {}}},
  "bootloader": {"version": "00.00.02.06", "changelog": "c.txt",
                 "dict": {"00.00.02.06": {"EFR32MG24": {"filename": "b.pkqrv", "checksum": "ef"}}}},
  "programmer": {"version": "00.00.20.07", "changelog": "c.txt",
                 "dict": {"00.00.20.07": {"EFR32MG24B220F1536IM48": {"filename": "a.pkqrv",
                                                                      "checksum": "01"}}}},
  "extra": "ignored"
})";

UpdateProfileResult parse(const std::string& text) {
  return parseUpdateProfile(view(text));
}

// The "version" of a component selects the entry of its dict that is read.
TEST(UpdateProfileReader, ReadsTheNewestFilesOfEachComponent) {
  const UpdateProfileResult r = parse(kProfile);
  ASSERT_TRUE(r.ok());
  const UpdateProfile& p = *r.profile;
  EXPECT_EQ(p.tool.number, 0x00000A00u);
  EXPECT_EQ(p.tool.files.at("Linux").filename, "qrv");
  EXPECT_EQ(p.se.at("SERIES2 C4").file->checksum, "cd");
  EXPECT_EQ(p.se.at("SERIES2 C4").number, 0x00020404u);
  // A version without an entry in the dict is no error for a security element component: the
  // version is kept and only the file is absent.
  EXPECT_FALSE(p.se.at("SERIES2 C1").file.has_value());
  EXPECT_EQ(p.bootloader.files.at("EFR32MG24").filename, "b.pkqrv");
  EXPECT_EQ(p.programmer.version, "00.00.20.07");
  EXPECT_EQ(p.programmer.changelog, "c.txt");
}

// Separates the two errors: NotJson for text that does not parse, Malformed for sound JSON with
// the wrong content.
TEST(UpdateProfileReader, RefusesWhatTheUpdateCannotUse) {
  EXPECT_EQ(parse("{not json").error, UpdateProfileError::NotJson);
  EXPECT_EQ(parse("").error, UpdateProfileError::NotJson);
  struct Case {
    std::string from, to;
  };
  // Each replacement keeps the document valid JSON, so the refusal has to come from the content.
  // Where an object is swapped for an array, the old object moves under an unused name to keep the
  // braces balanced.
  const Case cases[] = {
      {R"("qrv_prog7")", R"("qrv_prog8")"},                      // a member missing
      {R"("version": "00.00.20.07")", R"("version": 2007)"},     // not a string
      {R"("version": "00.00.20.07")", R"("version": "20.07")"},  // not a version
      {R"("filename": "a.pkqrv")", R"("filename": "../a.pkqrv")"},
      {R"("filename": "se.pkqrv")", R"("filename": "/etc/passwd")"},
      {R"("changelog": "changelog.txt")", R"("changelog": "..")"},
      {R"(, "checksum": "ef")", ""},               // entry lacks its checksum
      {R"("se": {)", R"("se": [], "unused": {)"},  // se not an object
      {R"("dict": {"00.00.02.06")", R"("dict": [], "x": {"00.00.02.06")"},
  };
  for (const Case& c : cases) {
    std::string text = kProfile;
    const auto at = text.find(c.from);
    // If kProfile changes and a piece is no longer found, the case stops here and does not pass or
    // fail on an unedited profile.
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    EXPECT_EQ(parse(text).error, UpdateProfileError::Malformed) << c.to;
  }
  EXPECT_EQ(parse("[1, 2]").error, UpdateProfileError::Malformed);
}

// The check made before the signature says what the reader says about JSON,
// for documents of any nesting; the reader builds only what nests within its
// bound.
TEST(UpdateProfileReader, JsonCheckAgreesWithTheReaderAndNestingIsBounded) {
  // A parser that recurses per level could exhaust the stack on 100000 nested arrays, so this also
  // checks that neither function crashes.
  const std::string very_deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& text :
       {std::string(kProfile), std::string("[]"), std::string("1"), very_deep,
        std::string("{not json"), std::string(""), std::string("[1,]"), std::string("{} {}"),
        std::string("\"\\ud800\""), std::string(very_deep, 0, very_deep.size() - 1)}) {
    // Malformed counts as JSON here: "[]" and "1" parse well and are merely no profile.
    const bool json = parse(text).error != UpdateProfileError::NotJson;
    EXPECT_EQ(isJsonDocument(view(text)), json) << text.substr(0, 40);
  }
  // The loop only shows that both functions agree, so the expected answer for the deep document is
  // stated on its own.
  EXPECT_TRUE(isJsonDocument(view(very_deep)));

  // An extra member nested to the bound (the document itself is one level).
  auto nested = [](int levels) {
    std::string text = kProfile;
    const std::string extra = std::string(levels, '[') + std::string(levels, ']');
    // The nine characters replaced are the word ignored with its two quotes.
    text.replace(text.find(R"("ignored")"), 9, extra);
    return text;
  };
  // The outer object is one level, so MAX_DEPTH - 1 arrays inside it land exactly on the bound,
  // and one more array goes past it.
  EXPECT_TRUE(parse(nested(UPDATE_PROFILE_MAX_DEPTH - 1)).ok());
  EXPECT_EQ(parse(nested(UPDATE_PROFILE_MAX_DEPTH)).error, UpdateProfileError::Malformed);
  EXPECT_EQ(parse(very_deep).error, UpdateProfileError::Malformed);
}

// A P-521 key pair and the signature form the publisher's tool writes.
struct Signer {
  // Every Signer generates a fresh key, so two of them stand for two different publishers.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_EC_gen("P-521"), &EVP_PKEY_free};

  // The memory BIO keeps ownership of the bytes behind data, so they are copied into the string
  // before the BIO is freed on return.
  std::string publicPem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key.get());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
  }

  // OpenSSL signs in DER form, whose length varies, while the verifier takes r and s as two
  // numbers of fixed width. This signs with SHA-256 and converts from one to the other.
  Bytes sign(ByteView message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t len = 0;
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
    // Without an output buffer this call only reports the largest size needed. The second call
    // writes the signature and sets len to its true length, which may be shorter than the buffer.
    EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size());
    Bytes der(len);
    EVP_DigestSign(ctx.get(), der.data(), &len, message.data(), message.size());
    // Parsing advances the pointer it is given, so a copy is used.
    const unsigned char* p = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
        d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)), &ECDSA_SIG_free);
    Bytes raw(UPDATE_SIGNATURE_SIZE);
    // A P-521 number needs 521 bits, or 66 bytes. Shorter values are padded with leading zeros, so
    // s starts at offset 66 whatever the size of r.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 66);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 66, 66);
    return raw;
  }
};

// Starts from a signature that verifies and then changes one thing at a time: the signature, the
// message, the length or the key.
TEST(UpdateSignature, VerifiesExactlyTheSignedBytesUnderTheKey) {
  const Signer signer;
  const UpdateKey key = loadUpdateKey(signer.publicPem());
  ASSERT_TRUE(key);
  const std::string profile = kProfile;
  const Bytes sig = signer.sign(view(profile));
  EXPECT_TRUE(verifyUpdateSignature(key, view(profile), sig));

  Bytes flipped = sig;
  // Byte 100 lies in the second half, which holds s.
  flipped[100] ^= 1;
  EXPECT_FALSE(verifyUpdateSignature(key, view(profile), flipped));
  EXPECT_FALSE(verifyUpdateSignature(key, view(profile + " "), sig));
  // One byte short of the full 132 must be refused before the halves are split.
  EXPECT_FALSE(verifyUpdateSignature(key, view(profile), ByteView(sig).first(131)));
  // The length is right, but ECDSA requires r and s to be at least 1.
  EXPECT_FALSE(verifyUpdateSignature(key, view(profile), Bytes(UPDATE_SIGNATURE_SIZE, 0)));
  const Signer other;
  EXPECT_FALSE(verifyUpdateSignature(loadUpdateKey(other.publicPem()), view(profile), sig));
}

TEST(UpdateSignature, KeyMustBeAP521PublicKey) {
  // This key is sound and its PEM well formed, so only the curve can be the reason for the
  // refusal.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> p256(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), p256.get());
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  EXPECT_FALSE(loadUpdateKey(std::string(data, static_cast<std::size_t>(n))));
  EXPECT_FALSE(loadUpdateKey(""));
  // The frame and the base64 text are valid, but the three bytes inside are no key.
  EXPECT_FALSE(loadUpdateKey("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
}

// Line ends count as blanks, also after the last pair. A blank inside a pair, an odd digit count
// or a text without any digits gives no signature at all.
TEST(UpdateSignature, TextIsHexWithBlanksBetweenPairs) {
  EXPECT_EQ(parseUpdateSignature(view(std::string("0A 0b\n0c\r\n"))), (Bytes{0x0A, 0x0B, 0x0C}));
  for (const char* bad : {"", "0", "0A0", "0G", "0 A", "  \n"})
    EXPECT_FALSE(parseUpdateSignature(view(std::string(bad)))) << bad;
}

TEST(UpdateChecksum, IsLowerCaseSha256) {
  EXPECT_EQ(sha256Hex(view(std::string("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace qrv
