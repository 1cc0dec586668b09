#pragma once
// The console's yes/no question.

#include <istream>

namespace qrv {

class QRVProgMessage;

// Asks "Do you want to continue [yes/no]? " on the output sink until the
// answer read from `in` is YES or NO in any case. The end of the input can
// never bring a yes: it ends the line and counts as no.
bool askYesNo(QRVProgMessage& m, std::istream& in);

}  // namespace qrv
