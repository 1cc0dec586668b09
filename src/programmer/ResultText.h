#pragma once
// The text that describes a failed programmer request: the request bytes and,
// when the programmer reported it, its last-status record with the status text.

#include <string>

#include "programmer/Result.h"

namespace qrv {

// "fail cmd:    " and the request bytes as upper-case hex pairs (32 per row,
// rows after the first beginning with a blank); then the uuid, pc and status
// lines of the last status when present, and the status text when the
// catalogue has one. Lines are separated by '\n'.
std::string failedRequestText(const SapiResult& result);

}  // namespace qrv
