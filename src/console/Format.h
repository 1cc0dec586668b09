#pragma once
// printf-style filling of catalogue texts ("%s", "%d", "%08X", "%2.2f" ...).

#include <string>

namespace qrv {

std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qrv
