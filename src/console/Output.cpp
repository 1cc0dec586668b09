#include "console/Output.h"

#include <iostream>

namespace qrv {

Output::Output(std::ostream& os) : os_(&os) {}

void Output::print(std::string_view text) {
  if (discard_) return;
  *os_ << text << '\n';
  os_->flush();
}

void Output::write(std::string_view text) {
  if (discard_) return;
  *os_ << text;
  os_->flush();
}

Output& out() {
  static Output instance(std::cout);
  return instance;
}

}  // namespace qrv
