/*
 * Asks until the answer is one of the two catalogue words, compared in lower case on both sides.
 * Anything else, an empty line included, repeats the question.
 */
#include "console/Prompt.h"

#include <string>

#include "base/Text.h"
#include "console/Format.h"
#include "console/Output.h"
#include "console/QRVProgMessage.h"
#include "console/QRVProgMessageLanguage.h"

namespace qrv {

bool askYesNo(QRVProgMessage&, std::istream& in) {
  using L = QRVProgMessageLanguage;
  const std::string yes = lower(L::STRING_VALUE_YES);
  const std::string no = lower(L::STRING_VALUE_NOT);
  const std::string prompt = strprintf(L::ARGS_CMD_UPDATE_WARNING_INPUT, yes.c_str(), no.c_str());
  for (;;) {
    out().emit(PromptEvent{prompt});
    std::string answer;
    if (!std::getline(in, answer)) {
      // The prompt left the cursor on its line, and no typed line break will follow.
      out().write("\n");
      return false;
    }
    answer = lower(answer);
    if (answer == yes) return true;
    if (answer == no) return false;
  }
}

}  // namespace qrv
