/*
 * Fills a printf format into a string of the needed size by running vsnprintf twice, first to
 * measure, then to write.
 */
#include "console/Format.h"

#include <cstdarg>
#include <cstdio>

namespace qrv {

std::string strprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  // The measuring call uses up ap, so the writing call needs a copy taken beforehand.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string s;
  if (n > 0) {
    // The extra character is room for the terminating null, cut off again below.
    s.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(s.data(), s.size(), format, ap2);
    s.resize(static_cast<std::size_t>(n));
  }
  va_end(ap2);
  return s;
}

}  // namespace qrv
