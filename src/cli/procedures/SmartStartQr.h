#pragma once
// The Z-Wave SmartStart QR code of a flashed device: the device profile it is
// built from, its text, and the PNG image.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qrv::cli {

// The members of a device profile the QR code uses.
struct DeviceProfile {
  std::int64_t s2_keys = 0;
  std::int64_t device_type = 0;
  std::int64_t device_icon = 0;
  std::int64_t vendor = 0;
  std::int64_t product_type = 0;
  std::int64_t product_id = 0;
  std::int64_t version = 0;
  bool LR = false;
};

enum class ProfileError { None, Read, Invalid };

// How long the profile's reader waits for another holder of its lock.
inline constexpr std::chrono::milliseconds DEVICE_PROFILE_LOCK_WAIT{5000};

// Reads the profile (a regular file of a few KiB) under an exclusive lock.
// Read: the file cannot be opened, read or parsed, is not a regular file, is
// too large, or stays locked past DEVICE_PROFILE_LOCK_WAIT; Invalid: a
// required member (including "version") is missing, or a number member is
// not a non-negative integer that fits its field of the QR code (3 digits
// for "s2_keys", 5 for the others).
ProfileError readDeviceProfile(const std::string& path, DeviceProfile& profile);

// The checksum of the digits: the first two bytes of their SHA-1, big-endian.
std::uint16_t qrChecksum(const std::string& digits);

// The complete QR code text for the profile and the 16 DSK bytes.
std::string compile_zwave_qrcode(const DeviceProfile& profile, std::span<const std::uint8_t> dsk,
                                 std::int64_t version);

// Writes the PNG image of `text` (symbol version `version` at least, level L,
// 10 pixels per module, quiet zone of 4 modules) through a temporary file in
// the same folder; false when it cannot be written.
bool makeQRImage(const std::string& path, const std::string& text, int version = 4);

}  // namespace qrv::cli
