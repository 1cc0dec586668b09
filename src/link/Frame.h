#pragma once
// Serial API framing shared by the host link and the virtual programmer:
// byte codes, the XOR checksum, the CRC-16 of extended frames, frame builders
// for both directions and the hex dump used in the debug log.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/Bytes.h"

namespace qrv {

inline constexpr std::uint8_t SOF_CODE = 0x01;
inline constexpr std::uint8_t ACK_CODE = 0x06;
inline constexpr std::uint8_t NACK_CODE = 0x15;
inline constexpr std::uint8_t CAN_CODE = 0x18;
inline constexpr std::uint8_t REQUEST_CODE = 0x00;
inline constexpr std::uint8_t RESPONSE_CODE = 0x01;

inline constexpr std::uint16_t CRC_POLY = 0x1021;
inline constexpr std::uint16_t CRC_START = 0x1D0F;
// CRC state after the extended-frame marker byte 0x00 starting from CRC_START.
inline constexpr std::uint16_t CRC_AFTER_MARKER = 0xCC9C;

// 0xFF XOR every byte.
std::uint8_t Checksum(std::span<const std::uint8_t> bytes);

// CRC-16/AUG-CCITT step over the bytes, starting from the given state.
std::uint16_t calcSigmaCRC16(std::uint16_t crc, std::span<const std::uint8_t> bytes);

// A request frame as the host sends it: normal when 3 + data fits in the LEN
// byte, otherwise extended (LEN = data + 3, CRC over marker, type, func, data)
// when `extended_allowed`. Returns an empty vector when the data does not fit.
Bytes buildHostFrame(std::uint8_t type, std::uint8_t func, std::span<const std::uint8_t> data,
                     bool extended_allowed);

// A frame as the programmer sends it: normal when it fits, otherwise extended
// with the programmer's length convention (LEN = data + 5).
Bytes buildDeviceFrame(std::uint8_t type, std::uint8_t func, std::span<const std::uint8_t> data);
// The programmer's extended form, whatever the size.
Bytes buildDeviceExtendedFrame(std::uint8_t type, std::uint8_t func,
                               std::span<const std::uint8_t> data);

// Each byte as " %02X", 32 per row; with at least one full row the dump starts
// with a line break and rows are separated by line breaks.
std::string splitHexBuff(std::span<const std::uint8_t> bytes);

}  // namespace qrv
