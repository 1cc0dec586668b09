/*
 * Finds a status number's text by scanning the table; null means no entry.
 */
#include "console/QRVProgMessageLanguage.h"

namespace qrv {

const char* QRVProgMessageLanguage::last_status_text(std::uint64_t status) {
  for (const auto& entry : ERRCODE_LAST_STATUS_DICT_INT_TO_STR) {
    if (entry.status == status) return entry.text;
  }
  return nullptr;
}

}  // namespace qrv
