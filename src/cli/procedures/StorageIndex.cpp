/*
 * Turns what a user gave for a key or a slot into checked values, or ends the run through
 * failError with the message and exit code of the rule that failed, so a caller that gets a value
 * back need not test it again.
 */
#include "cli/procedures/StorageIndex.h"

#include <algorithm>
#include <climits>

#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "console/Format.h"
#include "console/QRVProgMessage.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

KeyText checkedKeyText(const std::string& text) {
  const KeyTextResult r = parseKeyText(text);
  if (r.key) return *r.key;
  if (r.error == KeyTextError::WrongLength)
    failError(strprintf(L::ARGS_CMD_LOAD_KEY_PACKAGE_ERROR_LONG, text.c_str()),
              M::NUMBER_ARGS_CMD_LOAD_KEY_PACKAGE_ERROR_LONG);
  failError(strprintf(L::ARGS_CMD_LOAD_KEY_PACKAGE_ERROR_TYPE, text.c_str()),
            M::NUMBER_ARGS_CMD_LOAD_KEY_PACKAGE_ERROR_TYPE);
}

void failIndexRange(std::int64_t low, std::int64_t high, std::int64_t index) {
  // The message takes int fields; a number beyond them is shown at the limit.
  auto shown = [](std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
  };
  failError(strprintf(L::ARGS_CMD_LOAD_KEY_INDEX_ERROR_INDEX_RANGE, shown(low), shown(high),
                      shown(index)),
            M::NUMBER_ARGS_CMD_LOAD_KEY_INDEX_ERROR_INDEX_RANGE);
}

std::uint32_t checkedSlotIndex(std::int64_t index, const IndexMask& mask) {
  // max is exclusive: with min 10 and max 14 the count is 4, so indexes 0 to 3 pass, and 4 is
  // refused with the limits 0 and 3 in the message. The result is still relative to min.
  const std::int64_t count = static_cast<std::int64_t>(mask.max - mask.min);
  if (index < 0 || index >= count) failIndexRange(0, count - 1, index);
  return static_cast<std::uint32_t>(index);
}

}  // namespace qrv::cli
