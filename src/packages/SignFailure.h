#pragma once
// Internal to the package code: a failed result record carrying its message.

#include <string>
#include <utility>

#include "packages/QRVProgSign.h"

namespace qrv {

template <class R>
R fail(std::string message) {
  R r;
  r.error = QRVProgSign::ERROR_INVALID;
  r.error_str = std::move(message);
  return r;
}

}  // namespace qrv
