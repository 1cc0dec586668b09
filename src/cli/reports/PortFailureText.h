#pragma once
// The words for why a port could not be used, shown under the message that
// names the failure.

#include <string>
#include <vector>

#include "link/PortInterface.h"

namespace qrv::cli {

// One line naming the cause and, where there is one, the fix; empty when the
// port could not tell why (kind None).
std::string portFailureText(const PortOpenFailure& failure);

// The line for a programmer that answered at none of the speeds tried.
std::string noAnswerText(const std::vector<int>& speeds);

}  // namespace qrv::cli
