#pragma once
// A command's refusal decided without I/O: the error text to print and the
// exit code to end the run with.

#include <string>

namespace qrv::cli {

struct Refusal {
  std::string text;
  int code;
};

}  // namespace qrv::cli
