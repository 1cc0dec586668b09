/*
 * Builds outgoing frames as byte vectors and renders bytes as hex for the log. The public builders
 * pick a layout from the data size, then hand over to normalFrame, closed by a one-byte XOR
 * checksum, or extendedFrame, closed by a CRC-16. Host and device frames share these helpers but
 * pass different length values for the extended form. Data that does not fit yields an empty
 * vector, which callers must check for.
 */
#include "link/Frame.h"


namespace qrv {

std::uint8_t Checksum(std::span<const std::uint8_t> bytes) {
  std::uint8_t c = 0xFF;
  for (auto b : bytes) c ^= b;
  return c;
}

std::uint16_t calcSigmaCRC16(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
  for (auto b : bytes) {
    crc ^= static_cast<std::uint16_t>(b) << 8;
    for (int i = 0; i < 8; ++i) {
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ CRC_POLY)
                           : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

namespace {

Bytes extendedFrame(std::uint16_t len, std::uint8_t type, std::uint8_t func,
                    std::span<const std::uint8_t> data) {
  Bytes f;
  f.reserve(data.size() + 8);
  f.push_back(SOF_CODE);
  // A zero where normalFrame puts its length marks the extended form; a normal length is at least
  // 3, so the two cannot be confused.
  f.push_back(0x00);
  f.push_back(static_cast<std::uint8_t>(len >> 8));
  f.push_back(static_cast<std::uint8_t>(len & 0xFF));
  f.push_back(type);
  f.push_back(func);
  f.insert(f.end(), data.begin(), data.end());
  // The CRC covers the marker, type, func and data; not the length bytes.
  std::uint8_t marker = 0x00;
  std::uint16_t crc = calcSigmaCRC16(CRC_START, std::span(&marker, 1));
  // Offset 4 skips SOF, the marker and both length bytes, continuing from the state the marker
  // left.
  crc = calcSigmaCRC16(crc, std::span(f).subspan(4));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  return f;
}

Bytes normalFrame(std::uint8_t type, std::uint8_t func, std::span<const std::uint8_t> data) {
  Bytes f;
  f.reserve(data.size() + 5);
  f.push_back(SOF_CODE);
  f.push_back(static_cast<std::uint8_t>(data.size() + 3));
  f.push_back(type);
  f.push_back(func);
  f.insert(f.end(), data.begin(), data.end());
  // Covers everything from the length byte on, without SOF: type 0x00, func 0x15 and no data give
  // 0xFF ^ 0x03 ^ 0x00 ^ 0x15 = 0xE9.
  f.push_back(Checksum(std::span(f).subspan(1)));
  return f;
}

}  // namespace

Bytes buildHostFrame(std::uint8_t type, std::uint8_t func, std::span<const std::uint8_t> data,
                     bool extended_allowed) {
  // 252 data bytes give length 255 and stay normal; 253 need the extended form.
  if (data.size() + 3 <= 255) return normalFrame(type, func, data);
  if (!extended_allowed || data.size() + 3 > 0xFFFF) return {};
  return extendedFrame(static_cast<std::uint16_t>(data.size() + 3), type, func, data);
}

Bytes buildDeviceFrame(std::uint8_t type, std::uint8_t func, std::span<const std::uint8_t> data) {
  if (data.size() + 3 <= 255) return normalFrame(type, func, data);
  return buildDeviceExtendedFrame(type, func, data);
}

Bytes buildDeviceExtendedFrame(std::uint8_t type, std::uint8_t func,
                               std::span<const std::uint8_t> data) {
  // At most 65530 data bytes fit, two fewer than in a host frame.
  if (data.size() + 5 > 0xFFFF) return {};
  return extendedFrame(static_cast<std::uint16_t>(data.size() + 5), type, func, data);
}

std::string splitHexBuff(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 3 + bytes.size() / 32 + 1);
  const bool rows = bytes.size() >= 32;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (rows && i % 32 == 0) s.push_back('\n');
    s.push_back(' ');
    s.push_back(digits[bytes[i] >> 4]);
    s.push_back(digits[bytes[i] & 0x0F]);
  }
  return s;
}

}  // namespace qrv
