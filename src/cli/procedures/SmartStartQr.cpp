/*
 * Builds the digit string of a Z-Wave QR code from a device profile and a DSK, and draws it as a
 * grayscale PNG. The profile is read from JSON with every number checked against the width of its
 * field, because the string has no separators and a reader finds fields by position. The string is
 * assembled from zero-padded fields with a checksum near its front. The image is built completely
 * in memory before it goes to the file.
 */
#include "cli/procedures/SmartStartQr.h"

#include <openssl/sha.h>
#include <png.h>
#include <qrencode.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/procedures/ProductPrepare.h"
#include "console/Format.h"
#include "packages/SafeFile.h"

namespace qrv::cli {

namespace {

constexpr int kPixelsPerModule = 10;
// Light border on each side, in modules; scanners need it to find the symbol.
constexpr int kQuietZoneModules = 4;
// Digits of the requested-keys field and of every product field.
constexpr int kKeysDigits = 3;
constexpr int kFieldDigits = 5;

// The largest number with that many decimal digits: 3 gives 999, 5 gives 99999.
std::int64_t maxForDigits(int width) {
  std::int64_t max = 1;
  for (int i = 0; i < width; ++i) max *= 10;
  return max - 1;
}

// The width pads but does not cut: 7 at width 5 gives 00007, while 123456 would stay six digits
// long. Values must fit before they get here.
std::string digits(std::int64_t value, int width) {
  return strprintf("%0*lld", width, static_cast<long long>(value));
}

// libpng calls this for each piece of output; the pointer is the vector handed to
// png_set_write_fn.
void pngToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

}  // namespace

// Fields are stored in `p` as they are read, so `p` may be partly filled when the result is not
// None. Text that is not JSON counts as Read, JSON of the wrong shape as Invalid.
ProfileError readDeviceProfile(const std::string& path, DeviceProfile& p) {
  // A bounded read of a regular file: a FIFO, a device or a huge file is
  // refused at once, and a holder of the lock that never lets go ends the
  // wait instead of the run.
  const ReadFileResult file =
      readRegularFileLocked(path, MAX_DEVICE_PROFILE_FILE_SIZE, DEVICE_PROFILE_LOCK_WAIT);
  if (!file.ok()) return ProfileError::Read;
  // The last argument turns exceptions off; bad text gives a discarded value instead.
  const nlohmann::json j = nlohmann::json::parse(file.data, nullptr, false);
  if (j.is_discarded()) return ProfileError::Read;
  if (!j.is_object()) return ProfileError::Invalid;
  // Each number must fit its field of the QR code: a wider one would shift
  // every digit after it and make the label wrong.
  auto number = [&](const char* name, int digits_wide, std::int64_t& into) {
    // A number in quotes or with a decimal point is refused, not converted.
    if (!j.contains(name) || !j[name].is_number_integer()) return false;
    into = j[name].get<std::int64_t>();
    return into >= 0 && into <= maxForDigits(digits_wide);
  };
  if (!number("s2_keys", kKeysDigits, p.s2_keys) ||
      !number("device_type", kFieldDigits, p.device_type) ||
      !number("device_icon", kFieldDigits, p.device_icon) ||
      !number("vendor", kFieldDigits, p.vendor) ||
      !number("product_type", kFieldDigits, p.product_type) ||
      !number("product_id", kFieldDigits, p.product_id) ||
      !number("version", kFieldDigits, p.version))
    return ProfileError::Invalid;
  // LR is optional: when it is absent, the value already in `p` stays.
  if (j.contains("LR")) {
    if (!j["LR"].is_boolean()) return ProfileError::Invalid;
    p.LR = j["LR"].get<bool>();
  }
  return ProfileError::None;
}

std::uint16_t qrChecksum(const std::string& text) {
  unsigned char hash[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), hash);
  // The first two hash bytes, high byte first: 0x12 and 0x34 give 4660. The largest value, 65535,
  // just fills the five digits of its field.
  return static_cast<std::uint16_t>(hash[0] << 8 | hash[1]);
}

std::string compile_zwave_qrcode(const DeviceProfile& p, std::span<const std::uint8_t> dsk,
                                 std::int64_t version) {
  // The body comes first because the checksum covers all of it. In the literals before the product
  // fields the last two digits match the number of digits that follow: 10 for two fields of five,
  // 20 for four. Changing a field's width means changing them too.
  std::string body = digits(p.s2_keys, kKeysDigits) + conv2Decimal(dsk, "");
  body += "0010" + digits(p.device_type, kFieldDigits) + digits(p.device_icon, kFieldDigits);
  // The version comes from the argument, not from the profile's own field.
  body += "0220" + digits(p.vendor, kFieldDigits) + digits(p.product_type, kFieldDigits) +
          digits(p.product_id, kFieldDigits) + digits(version, kFieldDigits);
  body += "0803" + digits(p.LR ? 3 : 1, 3);
  body += "0403005";
  return "9001" + digits(qrChecksum(body), 5) + body;
}

bool makeQRImage(const std::string& path, const std::string& text, int version) {
  std::unique_ptr<QRcode, void (*)(QRcode*)> qr(
      QRcode_encodeString(text.c_str(), version, QR_ECLEVEL_L, QR_MODE_8, 1), QRcode_free);
  if (!qr) return false;
  // A symbol 21 modules wide becomes 21 + 8 = 29 modules, so 290 pixels.
  const int modules = qr->width + 2 * kQuietZoneModules;
  const int size = modules * kPixelsPerModule;

  std::vector<std::uint8_t> file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this setjmp, so a failure in any later png call lands
  // in this branch.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &file, pngToVector, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(size));
  for (int y = 0; y < size; ++y) {
    // Pixel to module: rows 0 to 39 give -4 to -1, the border, and row 40 is the first of module
    // 0. The range test below keeps border pixels from indexing the symbol's data.
    const int my = y / kPixelsPerModule - kQuietZoneModules;
    for (int x = 0; x < size; ++x) {
      const int mx = x / kPixelsPerModule - kQuietZoneModules;
      // The lowest bit of a module's byte tells whether it is dark; the other bits carry details
      // not needed for drawing.
      const bool dark = my >= 0 && my < qr->width && mx >= 0 && mx < qr->width &&
                        (qr->data[my * qr->width + mx] & 1);
      row[static_cast<std::size_t>(x)] = dark ? 0 : 255;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // The file is written only now, so a failure while encoding leaves whatever is at the path
  // untouched.
  return writeFileAtomic(path, ByteView(file)).ok();
}

}  // namespace qrv::cli
