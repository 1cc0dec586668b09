#pragma once
// The name of every exit code of the catalogue, for the result event of the
// JSON stream and the README's table.

#include <string>

namespace qrv {

// The catalogue name of `code` ("NUMBER_OK", ...); for 128 + n, a run ended
// by signal n, "SIGNAL_" and the signal's name; "UNKNOWN" otherwise.
std::string exitCodeName(int code);

}  // namespace qrv
