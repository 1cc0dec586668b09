#pragma once
// What a plan or a check answers instead of going on: one line of text for
// the user and the exit code the run ends with. Plans return it as a value;
// the handler ends the run with it (failError, or the session's refuse).

#include <string>

namespace qrv::cli {

struct Refusal {
  std::string text;
  int code = 0;
};

}  // namespace qrv::cli
