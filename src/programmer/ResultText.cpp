#include "programmer/ResultText.h"

#include "console/Format.h"
#include "console/QRVProgMessageLanguage.h"
#include "link/Frame.h"
#include "programmer/QrvProgrammerSapi.h"

namespace qrv {

namespace {

// The hex dump without its leading and trailing blanks and line breaks.
std::string trimmedDump(const Bytes& bytes) {
  std::string dump = splitHexBuff(bytes);
  const auto first = dump.find_first_not_of(" \n");
  if (first == std::string::npos) return "";
  const auto last = dump.find_last_not_of(" \n");
  return dump.substr(first, last - first + 1);
}

const char* statusText(std::uint32_t status) {
  for (const auto& entry : QRVProgMessageLanguage::ERRCODE_LAST_STATUS_DICT_INT_TO_STR) {
    if (entry.status == status) return entry.text;
  }
  return nullptr;
}

}  // namespace

std::string failedRequestText(const SapiResult& result) {
  using L = QRVProgMessageLanguage;
  std::string text =
      strprintf(L::STRING_ERROR_PROGRAMMER_CMD, trimmedDump(result.cmd_list).c_str());
  if (result.last_status) {
    const LastStatus& s = *result.last_status;
    text += "\n" + strprintf(L::STRING_ERROR_PROGRAMMER_LAST_STATUS_UUID, s.uuid);
    text += "\n" + strprintf(L::STRING_ERROR_PROGRAMMER_LAST_STATUS_PC, s.pc);
    text += "\n" + strprintf(L::STRING_ERROR_PROGRAMMER_LAST_STATUS, s.status);
    // Status 0 reads "Success", which a failed request never is.
    if (result.ok() || s.status != QrvProgrammerSapi::ERRCODE_LAST_STATUS_OK) {
      if (const char* t = statusText(s.status)) text += std::string("\n") + t;
      return text;
    }
  } else if (result.ok() || result.cmd_list.empty() ||
             result.cmd_list.front() != QrvProgrammerSapi::PROGRAMMER_EXTENSION_CMD) {
    // Plain Serial API requests carry no last status by design.
    return text;
  }
  text += std::string("\n") + L::STRING_ERROR_PROGRAMMER_NO_STATUS;
  return text;
}

}  // namespace qrv
