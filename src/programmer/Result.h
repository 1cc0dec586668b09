#pragma once
// The result record every programmer operation returns. Failures are values:
// errcode 0 is success, 1..255 the programmer's status byte, and the host
// error codes lie far above that range in the same 64-bit field.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/Bytes.h"

namespace qrv {

inline constexpr std::uint64_t PROGERR_OK = 0;
inline constexpr std::uint64_t ERRCODE_COMMERR = 0xFFFFFFFF00ULL;
inline constexpr std::uint64_t ERRCODE_WRONGLEN = 0xFFFFFFFF01ULL;
inline constexpr std::uint64_t ERRCODE_WRONGCOMM = 0xFFFFFFFF02ULL;
inline constexpr std::uint64_t ERRCODE_WRONGPROGCOMM = 0xFFFFFFFF03ULL;
inline constexpr std::uint64_t ERRCODE_WRONG_DATA_LEN = 0xFFFFFFFF04ULL;
inline constexpr std::uint64_t ERRCODE_WRONG_DATA_SUB_CMD = 0xFFFFFFFF05ULL;
inline constexpr std::uint64_t ERRCODE_WRONG_SWD_CONNECT = 0xFFFFFFFF08ULL;
inline constexpr std::uint64_t ERRCODE_WRONG_CONNECT = 0xFFFFFFFF09ULL;
inline constexpr std::uint64_t ERRCODE_WRONG_SWD_CONNECT_FAMILY = 0xFFFFFFFF0AULL;
inline constexpr std::uint64_t ERRCODE_PROCESS_WAIT = 0xFFFFFFFF0BULL;
inline constexpr std::uint64_t ERRCODE_WRONG_REQ = 0xFFFFFFFF0CULL;
inline constexpr std::uint64_t ERRCODE_WRONG_SEQ = 0xFFFFFFFF0DULL;
inline constexpr std::uint64_t ERRCODE_WRONG_USER_DATA = 0xFFFFFFFF0EULL;
inline constexpr std::uint64_t ERRCODE_WRONG_SAPI_INVALID = 0xFFFFFFFF0FULL;

// Reply data of the last-status request: four little-endian u32 fields;
// bytes missing from a short reply count as zero.
struct LastStatus {
  std::uint32_t status = 0;
  std::uint32_t uuid = 0;
  std::uint32_t pc = 0;
  std::uint32_t version_app = 0;
};

struct SapiResult {
  std::uint64_t errcode = PROGERR_OK;
  Bytes cmd_list;                         // the request without framing
  std::vector<int> raw;                   // the link's receive result
  std::optional<Bytes> data;              // reply data after the status byte
  std::optional<std::uint8_t> seq;        // sequence number of an async request
  std::optional<LastStatus> last_status;  // only on a failed 0xFB request

  bool ok() const { return errcode == PROGERR_OK; }
};

}  // namespace qrv
